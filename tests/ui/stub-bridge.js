// A stand-in for the program's command bridge, loaded into the page before its own scripts.
// It takes the place of the web view's script message handler "tolva": every command is
// recorded in __stubBridge.calls and answered from __stubBridge.answers, and tests push events
// with __stubBridge.emit(payload). Configure it by defining window.__stubBridgeAnswers before
// this script runs (an object: command name → answer value, or { __error: "text" } to fail,
// or { __pending: true } to leave the call unanswered).
(() => {
  const configured = window.__stubBridgeAnswers || {};
  const stub = {
    calls: [],
    answers: Object.assign({}, configured),
    pending: [],
    answer(cmd, value) {
      stub.answers[cmd] = value;
    },
    callsOf(cmd) {
      return stub.calls.filter((c) => c.cmd === cmd);
    },
    emit(payload, channel = 'tolva-event') {
      if (typeof window.__tolvaEmit !== 'function') throw new Error('page has no event entry');
      window.__tolvaEmit(channel, payload);
    },
  };
  const handler = {
    postMessage(message) {
      const cmd = message && message.cmd;
      const args = message && message.args;
      stub.calls.push({ cmd, args: JSON.parse(JSON.stringify(args === undefined ? null : args)) });
      const answer = Object.prototype.hasOwnProperty.call(stub.answers, cmd) ? stub.answers[cmd] : null;
      if (answer && typeof answer === 'object' && answer.__pending) {
        return new Promise((resolve, reject) => stub.pending.push({ cmd, resolve, reject }));
      }
      if (answer && typeof answer === 'object' && typeof answer.__error === 'string') {
        return Promise.reject(new Error(answer.__error));
      }
      return Promise.resolve(answer === undefined ? null : JSON.parse(JSON.stringify(answer)));
    },
  };
  window.webkit = window.webkit || {};
  window.webkit.messageHandlers = Object.assign(window.webkit.messageHandlers || {}, { tolva: handler });
  window.__stubBridge = stub;
})();
