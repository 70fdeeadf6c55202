// Bridge events by type. Every event from the program, and the initial state as a "hello"
// event, goes through handleBridgeEvent; features register a handler per type with onEvent.
// A handler gets the event and the options it came with: { live: true } for what the program
// sent on its own, nothing for what the page hands on from an answer of its own call.

const handlers = new Map();

export function onEvent(type, fn) {
  if (!handlers.has(type)) handlers.set(type, []);
  handlers.get(type).push(fn);
}

export function handleBridgeEvent(ev, options = {}) {
  if (!ev || typeof ev !== 'object' || typeof ev.t !== 'string') return false;
  const list = handlers.get(ev.t);
  if (!list) return false;
  for (const fn of list) fn(ev, options);
  return true;
}
