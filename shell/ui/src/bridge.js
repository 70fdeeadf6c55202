// The command bridge: the page's one way to the program. Commands go out through the web
// view's script message handler "tolva" as { cmd, args }; the handler's reply settles the
// promise (a rejection carries the command's error text). Events come in when the program
// calls window.__tolvaEmit(channel, payload); the page listens on the channel "tolva-event".
// Every other module calls the program only through invoke() and listen() here.

export const HANDLER_NAME = 'tolva';
export const EVENT_CHANNEL = 'tolva-event';
export const EMIT_ENTRY = '__tolvaEmit';

// The text of a failure: a rejected command's error text, or what else was thrown.
export const errorText = (error) => String((error && error.message) || error || '');

export function createBridge(win) {
  const listeners = new Map();

  function handler() {
    const handlers = win.webkit && win.webkit.messageHandlers;
    return handlers ? handlers[HANDLER_NAME] : undefined;
  }

  function available() {
    const h = handler();
    return Boolean(h && typeof h.postMessage === 'function');
  }

  // Resolves with the command's answer, rejects with an Error whose message is its error text.
  async function invoke(cmd, args = {}) {
    const h = handler();
    if (!h) throw new Error('нет связи с мостом');
    try {
      return await h.postMessage({ cmd, args });
    } catch (error) {
      const text = error && typeof error.message === 'string' ? error.message : String(error);
      throw new Error(text);
    }
  }

  // Returns a function that removes the listener.
  function listen(channel, fn) {
    if (!listeners.has(channel)) listeners.set(channel, new Set());
    listeners.get(channel).add(fn);
    return () => listeners.get(channel).delete(fn);
  }

  // Delivery from the program. A payload may arrive as JSON text or as an object; a listener
  // that throws does not stop the others.
  function emit(channel, payload) {
    let value = payload;
    if (typeof value === 'string') {
      try {
        value = JSON.parse(value);
      } catch {
        return;
      }
    }
    if (!value || typeof value !== 'object') return;
    for (const fn of listeners.get(channel) || []) {
      try {
        fn(value);
      } catch (error) {
        if (win.console) win.console.error(error);
      }
    }
  }

  win[EMIT_ENTRY] = emit;
  return { available, invoke, listen, emit };
}
