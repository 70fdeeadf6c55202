// The command bridge over a stand-in of the web view's message handler.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createBridge, EVENT_CHANNEL } from '../../../shell/ui/src/bridge.js';

function fakeWindow(postMessage) {
  const sent = [];
  const win = { console: { error() {} } };
  if (postMessage) {
    win.webkit = { messageHandlers: { tolva: { postMessage: (m) => { sent.push(m); return postMessage(m); } } } };
  }
  return { win, sent };
}

test('commands go out as {cmd, args} and settle with the answer or the error text', async (t) => {
  const cases = [
    { name: 'answer', reply: async () => ({ ok: 1 }), expect: { value: { ok: 1 } } },
    { name: 'null answer', reply: async () => null, expect: { value: null } },
    { name: 'refusal as Error', reply: async () => { throw new Error('Ключ не найден'); }, expect: { error: 'Ключ не найден' } },
    { name: 'refusal as text', reply: () => Promise.reject('сбой'), expect: { error: 'сбой' } },
    { name: 'handler throws at once', reply: () => { throw new TypeError('bad message'); }, expect: { error: 'bad message' } },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { win, sent } = fakeWindow(c.reply);
      const bridge = createBridge(win);
      assert.equal(bridge.available(), true);
      const outcome = await bridge.invoke('tolva_set_mode', { mode: 'plan' }).then((value) => ({ value }), (e) => ({ error: e.message }));
      assert.deepEqual(outcome, c.expect);
      assert.deepEqual(sent, [{ cmd: 'tolva_set_mode', args: { mode: 'plan' } }]);
    });
  }
});

test('without the program the bridge says so and refuses calls', async () => {
  const { win } = fakeWindow(null);
  const bridge = createBridge(win);
  assert.equal(bridge.available(), false);
  await assert.rejects(bridge.invoke('tolva_init'), { message: 'нет связи с мостом' });
});

test('events reach every listener of their channel, as objects or JSON text', () => {
  const { win } = fakeWindow(async () => null);
  const bridge = createBridge(win);
  const got = [];
  bridge.listen(EVENT_CHANNEL, () => { throw new Error('broken listener'); });
  const stop = bridge.listen(EVENT_CHANNEL, (ev) => got.push(ev.t));
  bridge.listen('other', (ev) => got.push('other:' + ev.t));
  win.__tolvaEmit(EVENT_CHANNEL, { t: 'hello' });
  win.__tolvaEmit(EVENT_CHANNEL, '{"t":"delta"}');
  win.__tolvaEmit(EVENT_CHANNEL, '{not json');
  win.__tolvaEmit(EVENT_CHANNEL, 42);
  win.__tolvaEmit(EVENT_CHANNEL, null);
  stop();
  win.__tolvaEmit(EVENT_CHANNEL, { t: 'after' });
  assert.deepEqual(got, ['hello', 'delta']);
});
