// Speech playback and dictation against the stub bridge in Chromium: clips synthesised two at a
// time and played in queue order back to back, Escape dropping the clips of the old sequence,
// brief mode, and dictation through the program and through the page's own capture (Chromium's
// fake microphone). Scheduled start times are read from the page's audio sources.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sharedBrowser } from '../harness.mjs';

const site = sharedBrowser({ webgl: false, extra: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', '--autoplay-policy=no-user-gesture-required'] });

const HELLO = { name: 'Ника', ready: true, engine: 'kavra', model: 'qwen4-35b-a3b', personaId: 'nika', mode: 'act', voice: 'masha' };

// A mono 16-bit WAV of `seconds` of a quiet tone, as Base64.
function wav(seconds, rate = 22050) {
  const samples = Math.round(seconds * rate);
  const data = Buffer.alloc(samples * 2);
  for (let i = 0; i < samples; i++) data.writeInt16LE(Math.round(800 * Math.sin(i / 8)), i * 2);
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVEfmt ', 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36);
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]).toString('base64');
}

// Every source the page starts, with the context's time as the page last read it and the clip's
// length. The audio thread moves the time on between two reads, so a read of our own at the start
// could be a render callback later than the one the page's schedule was made from.
function recordStarts() {
  window.__starts = [];
  const time = Object.getOwnPropertyDescriptor(BaseAudioContext.prototype, 'currentTime');
  let lastRead = 0;
  Object.defineProperty(BaseAudioContext.prototype, 'currentTime', {
    configurable: true,
    get() {
      lastRead = time.get.call(this);
      return lastRead;
    },
  });
  const start = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function recorded(when, ...rest) {
    window.__starts.push({ when, now: lastRead, duration: this.buffer.duration });
    return start.call(this, when, ...rest);
  };
}

async function open(answers, storage) {
  const opened = await site.open(site.origin + '/index.html?onb=0', { bridge: { tolva_init: HELLO, ...answers }, storage, init: recordStarts });
  await opened.page.waitForFunction(() => window.__stubBridge.callsOf('tolva_history').length === 1);
  // The first key press warms the audio up.
  await opened.page.keyboard.press('Shift');
  return opened;
}

const emit = (page, events) => page.evaluate((list) => { for (const ev of list) window.__stubBridge.emit(ev); }, events);
const calls = (page, cmd) => page.evaluate((c) => window.__stubBridge.callsOf(c).map((x) => x.args), cmd);
const statusText = (page) => page.textContent('#statusText');
const starts = (page) => page.evaluate(() => window.__starts);
const pendingCount = (page) => page.evaluate(() => window.__stubBridge.pending.length);
// Answers the n-th held call (counting from the first ever held).
const answerHeld = (page, n, value) => page.evaluate(([i, v]) => window.__stubBridge.pending[i].resolve(v), [n, value]);

async function send(page, text) {
  await page.fill('#composer', text);
  await page.press('#composer', 'Enter');
}

const FULL = { 'ul.tts': '1', 'ul.brief': '0' };
const SENTENCES = ['Первое предложение ответа.', 'Второе предложение ответа!', 'Третье предложение ответа?'];

test('a streamed answer is spoken two syntheses at a time, in queue order, clip after clip', async () => {
  const { page, context, problems } = await open({ tolva_tts: { __pending: true } }, FULL);
  await send(page, 'Расскажи');
  await emit(page, SENTENCES.map((s) => ({ t: 'delta', text: s + ' ' })));
  assert.deepEqual((await calls(page, 'tolva_tts')).map((a) => a.text), SENTENCES.slice(0, 2));
  assert.equal(await statusText(page), 'готовлю голос…');
  // The second clip is ready first: nothing plays before the first.
  await answerHeld(page, 1, wav(0.3));
  await page.waitForTimeout(100);
  assert.deepEqual(await starts(page), []);
  await answerHeld(page, 0, wav(0.2));
  await page.waitForFunction(() => window.__starts.length === 2);
  // The third synthesis starts when a slot frees.
  await page.waitForFunction(() => window.__stubBridge.pending.length === 3);
  assert.equal((await calls(page, 'tolva_tts'))[2].text, SENTENCES[2]);
  assert.equal(await statusText(page), 'Ника · говорю…');
  // The answer is on screen once the first clip starts, before the 950 ms timer.
  assert.equal((await page.textContent('.tolva-msg.bot')).trim(), SENTENCES.join(' '));
  await answerHeld(page, 2, wav(0.25));
  await emit(page, [{ t: 'done' }]);
  await page.waitForFunction(() => window.__starts.length === 3);
  const [a, b, c] = await starts(page);
  assert.ok(Math.abs(a.when - Math.max(a.now + 0.012, 0)) < 1e-6, JSON.stringify(a));
  assert.ok(Math.abs(a.duration - 0.2) < 0.001 && Math.abs(b.duration - 0.3) < 0.001, 'queue order, not completion order');
  assert.ok(Math.abs(b.when - Math.max(b.now + 0.012, a.when + a.duration)) < 1e-6, JSON.stringify([a, b]));
  assert.ok(Math.abs(c.when - Math.max(c.now + 0.012, b.when + b.duration)) < 1e-6, JSON.stringify([b, c]));
  await page.waitForFunction(() => document.getElementById('statusText').textContent === 'Ника · готова', null, { timeout: 5000 });
  assert.deepEqual(problems.errors, []);
  await context.close();
});

test('Escape silences the turn and the clips synthesised for it afterwards never play', async () => {
  const { page, context } = await open({ tolva_tts: { __pending: true } }, FULL);
  await send(page, 'Расскажи');
  await emit(page, SENTENCES.map((s) => ({ t: 'delta', text: s + ' ' })));
  assert.equal(await pendingCount(page), 2);
  await page.press('#composer', 'Escape');
  await answerHeld(page, 0, wav(0.2));
  await answerHeld(page, 1, wav(0.2));
  await page.waitForTimeout(150);
  assert.deepEqual(await starts(page), []);
  assert.equal(await pendingCount(page), 2, 'no third synthesis for the old turn');
  // The rest of the old answer, still streaming after Escape, stays silent and is shown at once:
  // no clip will reveal it, and no voice is being prepared.
  await emit(page, [{ t: 'delta', text: 'Четвёртое предложение ответа. ' }]);
  await page.waitForTimeout(100);
  assert.equal(await statusText(page), 'Ника · отвечаю…');
  assert.match(await page.textContent('.tolva-msg.bot'), /Четвёртое предложение ответа\./);
  await emit(page, [{ t: 'delta', text: 'Пятое, и последнее.' }, { t: 'done' }]);
  await page.waitForTimeout(150);
  assert.equal(await pendingCount(page), 2, 'nothing more of the silenced answer is synthesised');
  assert.equal(await statusText(page), 'Ника · готова');
  // The next turn speaks again.
  await send(page, 'Ещё раз');
  await emit(page, [{ t: 'delta', text: 'Новый ответ после тишины. ' }]);
  await page.waitForFunction(() => window.__stubBridge.pending.length === 3);
  await answerHeld(page, 2, wav(0.2));
  await page.waitForFunction(() => window.__starts.length === 1);
  await context.close();
});

test('Escape after the answer ended, while its voice is still being prepared, sets the status back to ready', async () => {
  const { page, context } = await open({ tolva_tts: { __pending: true } }, FULL);
  await send(page, 'Расскажи');
  await emit(page, [{ t: 'delta', text: SENTENCES[0] + ' ' }, { t: 'done' }]);
  await page.waitForTimeout(100);
  assert.equal(await statusText(page), 'готовлю голос…');
  await page.press('#composer', 'Escape');
  assert.equal(await statusText(page), 'Ника · готова');
  // The clip that comes afterwards belongs to no one and changes nothing.
  await answerHeld(page, 0, wav(0.2));
  await page.waitForTimeout(150);
  assert.deepEqual(await starts(page), []);
  assert.equal(await statusText(page), 'Ника · готова');
  await context.close();
});

// Before its first clip the answer waits hidden for the voice; a stop means no clip will come, so
// it shows at once, also when the stream pauses (an agent running a tool) and no delta follows.
// Stopped while it waits or while it is spoken, an answer still streaming reads «отвечаю…» until
// its end, as with the voice off, not «готова» while the program still refuses a new question.
test('a stop of speech while the answer still streams shows it at once and says the answer is coming', async () => {
  const { page, context } = await open({ tolva_tts: { __pending: true }, tolva_mic_start: null, tolva_mic_stop: '' }, FULL);
  const shownText = () => page.evaluate(() => [...document.querySelectorAll('#flow .tolva-msg.bot')].at(-1)?.textContent.trim() ?? null);
  const shows = (text, timeout) => page.waitForFunction((want) => [...document.querySelectorAll('#flow .tolva-msg.bot')].at(-1)?.textContent.trim() === want, text, { timeout });
  const statusIs = (want) => page.waitForFunction((w) => document.getElementById('statusText').textContent === w, want, { timeout: 2000 });
  const stops = [
    ['Escape', () => page.press('#composer', 'Escape'), 'Ника · отвечаю…'],
    ['the silent mode', () => page.evaluate(() => window.__tolvaPage.setVoiceMode('silent')), 'Ника · отвечаю…'],
    ['dictation', () => page.click('#btnMic'), 'Ника · слушаю — говорите…'],
  ];
  let held = 0;
  for (const speaking of [false, true]) {
    for (const [how, stop, status] of stops) {
      const name = how + (speaking ? ' while she speaks' : ' while the voice is prepared');
      await page.evaluate(() => window.__tolvaPage.setVoiceMode('full'));
      await send(page, 'Расскажи');
      await emit(page, [{ t: 'delta', text: SENTENCES[0] + ' ' }]);
      assert.equal(await statusText(page), 'готовлю голос…', name);
      assert.notEqual(await shownText(), SENTENCES[0], name + ': hidden while the voice is prepared');
      if (speaking) {
        await answerHeld(page, held, wav(3));
        await statusIs('Ника · говорю…');
      }
      held++;
      await stop();
      await shows(SENTENCES[0], 400).catch(async () => assert.fail(name + ': the answer stays hidden after the stop, shown: ' + await shownText()));
      await statusIs(status).catch(async () => assert.fail(name + ': status ' + await statusText(page)));
      // The rest of the answer joins it in the same message, and its end makes the page ready.
      await emit(page, [{ t: 'delta', text: SENTENCES[1] }]);
      await shows(SENTENCES.slice(0, 2).join(' '));
      assert.equal(await statusText(page), status, name);
      await emit(page, [{ t: 'done' }]);
      if (how === 'dictation') await page.click('#btnMic');
      await statusIs(how === 'dictation' ? 'Ника · речь не распознана — повторите' : 'Ника · готова');
    }
  }
  // A local command typed meanwhile has its reply spoken; the end of that reply leaves the
  // answer still coming.
  await page.evaluate(() => window.__tolvaPage.setVoiceMode('full'));
  await send(page, 'Расскажи');
  await emit(page, [{ t: 'delta', text: SENTENCES[0] + ' ' }]);
  await send(page, 'голос марин');
  await statusIs('Ника · отвечаю…');
  await page.waitForFunction((n) => window.__stubBridge.pending.length === n, held + 2);
  assert.equal((await calls(page, 'tolva_tts')).at(-1).text, 'Голос переключён на Marin.');
  await answerHeld(page, held + 1, wav(0.2));
  await statusIs('Ника · говорю…');
  await page.waitForFunction(() => document.getElementById('statusText').textContent !== 'Ника · говорю…');
  assert.equal(await statusText(page), 'Ника · отвечаю…');
  await emit(page, [{ t: 'delta', text: SENTENCES[1] }, { t: 'done' }]);
  await statusIs('Ника · готова');
  await context.close();
});

test('brief mode speaks two sentences of five; silent mode speaks nothing; a local reply is spoken once', async () => {
  const five = ['Раз два три четыре пять.', 'Шесть семь восемь девять.', 'Десять одиннадцать двенадцать.', 'Тринадцать четырнадцать.', 'Пятнадцать шестнадцать.'];
  const { page, context } = await open({ tolva_tts: wav(0.05) }, { 'ul.tts': '1', 'ul.brief': '1' });
  await send(page, 'Кратко');
  await emit(page, [...five.map((s) => ({ t: 'delta', text: s + ' ' })), { t: 'done' }]);
  assert.deepEqual((await calls(page, 'tolva_tts')).map((a) => a.text), five.slice(0, 2));
  await send(page, 'тишина!');
  await send(page, 'Молча');
  await emit(page, [{ t: 'delta', text: five.join(' ') }, { t: 'done' }]);
  assert.equal((await calls(page, 'tolva_tts')).length, 2);
  assert.equal(await statusText(page), 'Ника · готова');
  await send(page, 'говори кратко');
  await page.waitForFunction(() => window.__stubBridge.callsOf('tolva_tts').length === 3);
  assert.equal((await calls(page, 'tolva_tts'))[2].text, await page.evaluate(() => [...document.querySelectorAll('.tolva-msg.bot')].at(-1).textContent));
  await context.close();
});

test('dictation through the program: the text becomes a turn, empty text and errors are told', async (t) => {
  const cases = [
    { name: 'recognised', stop: 'Привет, Ника', say: [{ text: 'Привет, Ника', brief: true, tts: true }], status: 'думаю…' },
    { name: 'nothing recognised', stop: '   ', say: [], status: 'Ника · речь не распознана — повторите' },
    { name: 'an error', stop: { __error: 'x'.repeat(80) }, say: [], status: 'Ника · ' + 'x'.repeat(72), notice: 'x'.repeat(80) },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { page, context } = await open({ tolva_mic_start: null, tolva_mic_stop: c.stop }, { 'ul.tts': '1' });
      await page.click('#btnMic');
      await page.waitForFunction(() => document.getElementById('btnMic').getAttribute('aria-pressed') === 'true');
      assert.equal(await statusText(page), 'Ника · слушаю — говорите…');
      await page.click('#btnMic');
      await page.waitForFunction(() => window.__stubBridge.callsOf('tolva_mic_stop').length === 1);
      await page.waitForFunction((want) => document.getElementById('statusText').textContent === want, c.status);
      assert.deepEqual(await calls(page, 'tolva_say'), c.say);
      assert.equal(await page.getAttribute('#btnMic', 'aria-pressed'), 'false');
      assert.equal(await page.evaluate(() => document.querySelector('#bannerSlot .grow')?.textContent ?? null), c.notice ?? null);
      await context.close();
    });
  }
});

// The user starts dictating while the answer before still streams: that turn's end must not
// report the page ready while the microphone listens.
test('a turn that ends while dictation listens leaves the status on listening', async (t) => {
  const cases = [
    { name: 'the program records', answers: { tolva_mic_start: null, tolva_mic_stop: '' } },
    { name: 'the page records', answers: { tolva_mic_start: { __error: 'ffmpeg не найден для записи с микрофона' } } },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { page, context } = await open(c.answers, { 'ul.tts': '0' });
      await send(page, 'Что на завтра?');
      await emit(page, [{ t: 'delta', text: 'Завтра встреча в десять.' }]);
      await page.click('#btnMic');
      await page.waitForFunction(() => document.getElementById('statusText').textContent === 'Ника · слушаю — говорите…');
      await emit(page, [{ t: 'done' }]);
      assert.equal(await statusText(page), 'Ника · слушаю — говорите…');
      assert.equal(await page.getAttribute('#btnMic', 'aria-pressed'), 'true');
      await page.click('#btnMic');
      await page.waitForFunction(() => document.getElementById('btnMic').getAttribute('aria-pressed') === 'false');
      await page.waitForFunction(() => !document.getElementById('statusText').textContent.includes('слушаю'));
      await context.close();
    });
  }
});

test('dictation in the page when the program cannot record: 16 kHz PCM to tolva_stt, a short one dropped', async () => {
  const { page, context } = await open({ tolva_mic_start: { __error: 'ffmpeg не найден для записи с микрофона' }, tolva_stt: 'Запиши встречу' }, { 'ul.tts': '0' });
  await page.click('#btnMic');
  await page.waitForFunction(() => document.getElementById('statusText').textContent === 'Ника · слушаю — говорите…');
  assert.equal(await page.textContent('#workList .tolva-step:last-child .label'), 'переход на встроенный микрофон окна: ffmpeg не найден для записи с микрофона');
  await page.waitForTimeout(600);
  await page.click('#btnMic');
  await page.waitForFunction(() => window.__stubBridge.callsOf('tolva_say').length === 1);
  const [sent] = await calls(page, 'tolva_stt');
  assert.equal(sent.mime, 'audio/lpcm;rate=16000');
  const bytes = Buffer.from(sent.audioB64, 'base64').length;
  // About 0.6 s at 16 kHz, 16-bit: at least the minimum, whole samples.
  assert.ok(bytes >= 3200 && bytes % 2 === 0, String(bytes));
  assert.deepEqual(await calls(page, 'tolva_say'), [{ text: 'Запиши встречу', brief: true, tts: false }]);

  // Started and stopped at once: under 0.1 s, nothing is sent.
  await emit(page, [{ t: 'done' }]);
  await page.evaluate(async () => {
    await window.__tolvaPage.dictation.toggle();
    await window.__tolvaPage.dictation.toggle();
  });
  assert.equal((await calls(page, 'tolva_stt')).length, 1);
  assert.equal(await statusText(page), 'Ника · готова');
  await context.close();
});
