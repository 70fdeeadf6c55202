// What the page speaks: the parts of an answer a voice cannot read, the speech text of a whole
// reply, the chunker fed as a stream grows (as the page feeds it, delta by delta, then once
// final), and the 16 kHz PCM that in-page dictation sends.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { stripUnspeakable, replySpeechText, chunkStream, splitLong, CHUNK_MIN, CHUNK_MAX } from '../../../shell/ui/src/speech_text.js';
import { pcm16, joinBlocks, base64OfBytes, bytesOfBase64, MIN_PCM_BYTES } from '../../../shell/ui/src/pcm.js';

// The page's use of the chunker: every delta while the cap is not reached, then the final call.
function speakStream(deltas, brief) {
  const spoken = [];
  let text = '';
  let maxReached = false;
  for (const delta of deltas) {
    text += delta;
    if (maxReached) continue;
    const out = chunkStream(text, spoken.length, { brief, final: false });
    spoken.push(...out.chunks);
    maxReached = out.maxReached;
  }
  if (!maxReached) spoken.push(...chunkStream(text, spoken.length, { brief, final: true }).chunks);
  return spoken;
}

// Deltas of a few characters, as a model streams them.
const pieces = (text, size = 7) => Array.from({ length: Math.ceil(text.length / size) }, (_, i) => text.slice(i * size, (i + 1) * size));

test('unspeakable parts are removed before any speech', () => {
  const cases = [
    ['action tags', 'Готово {"do":"cmd","text":"вид профи"}.', 'Готово .'],
    ['fenced code', 'До.\n```js\nconst a = 1;\n```\nПосле.', 'До.\nПосле.'],
    ['an unclosed fence runs to the end', 'Текст.\n```\nкод', 'Текст.'],
    ['a whole table with its body', 'Итог:\n| a | b |\n|---|--:|\n| 1 | 2 |\n| 3 | 4 |\n\nКонец.', 'Итог:\n\nКонец.'],
    ['bar lines and separators alone', '| строка\n|---|---|\nтекст', 'текст'],
    ['horizontal rules', 'один\n---\n***\n___\nдва', 'один\nдва'],
    ['empty brackets left behind', 'См. [] ( )', 'См.'],
  ];
  for (const [name, input, expected] of cases) assert.equal(stripUnspeakable(input), expected, name);
});

test('the speech text of a whole reply', () => {
  const cases = [
    ['a say tag wins, cut to 320 in brief', '{"do":"say","text":"  ' + 'я'.repeat(400) + '  "} Длинный текст.', true, 'я'.repeat(320)],
    ['a say tag, cut to 1400 in full', '{"do":"say","text":"' + 'я'.repeat(1500) + '"}', false, 'я'.repeat(1400)],
    ['full: numbering, markup and inline code go', '1. **Первое** `код`\n2) _второе_ # три', false, 'Первое код второе три'],
    ['brief: list items dropped, two sentences', 'Раз. Два!\n- пункт\n1. номер\nТри? Четыре.', true, 'Раз. Два!'],
    ['brief: the first sentence always, cut to 280', 'а'.repeat(300) + '. Б.', true, 'а'.repeat(280)],
    ['brief: a second sentence only within 280', 'а'.repeat(200) + '. ' + 'б'.repeat(100) + '.', true, 'а'.repeat(200) + '.'],
    ['brief: the points of numbers and dates end no sentence', 'Встреча 02.01.2027 в 10.30. Возьми документы. Третье.', true,
      'Встреча 02.01.2027 в 10.30. Возьми документы.'],
  ];
  for (const [name, input, brief, expected] of cases) assert.equal(replySpeechText(input, brief), expected, name);
});

test('the chunker as a stream grows', () => {
  const sentence = (n) => 'Это предложение номер ' + n + ' для проверки.';
  const five = [1, 2, 3, 4, 5].map(sentence).join(' ');
  const cases = [
    { name: 'brief: five short sentences give two', deltas: pieces(five), brief: true, want: [sentence(1), sentence(2)] },
    { name: 'full: all five, each a chunk of its own', deltas: pieces(five), brief: false, want: [1, 2, 3, 4, 5].map(sentence) },
    { name: 'short sentences join up to 22 characters', deltas: pieces('Да, это так и есть. Нет. Конечно, так и сделаем.'), brief: false,
      want: ['Да, это так и есть. Нет.', 'Конечно, так и сделаем.'] },
    { name: 'a table and a code block give nothing', deltas: pieces('| a | b |\n|---|---|\n| 1 | 2 |\n\n```\nx = 1\n```\n'), brief: false, want: [] },
    { name: 'a say tag is spoken once, at the end', brief: false,
      deltas: pieces('{"do":"say","text":"Письмо готово."} Подробно: первое. Второе. Третье.'), want: ['Письмо готово.'] },
    { name: '500 characters without punctuation', deltas: pieces('ж'.repeat(500), 50), brief: false,
      want: ['ж'.repeat(220), 'ж'.repeat(220), 'ж'.repeat(60)] },
    { name: 'list markers and markup go, lines are sentences', deltas: pieces('## План\n- упаковать **книги**\n- заказать машину\n'),
      brief: false, want: ['План упаковать книги заказать машину'] },
    { name: 'an unfinished tag is not spoken while it streams', brief: false,
      deltas: ['Первое предложение готово. ', '{"do":"cmd","text":"вид', ' профи"} Второе предложение тоже.'],
      want: ['Первое предложение готово.', 'Второе предложение тоже.'] },
    // A delta that ends just after an item's number ("1." then " Купить…"), as models stream lists.
    { name: 'brief: a numbered list streamed number by number speaks the items', brief: true,
      deltas: ['Вот план:\n1.', ' Купить хлеб.\n2.', ' Позвонить маме.\n'], want: ['Вот план: Купить хлеб.'] },
    { name: 'full: a numbered list streamed number by number speaks every item', brief: false,
      deltas: ['Вот что нужно купить сегодня:\n1.', ' Хлеб.\n2.', ' Молоко.\n3.', ' Кефир.\n4.', ' Чай.\n'],
      want: ['Вот что нужно купить сегодня:', 'Хлеб. Молоко. Кефир. Чай.'] },
    // Models stream "92", "." and "5" as tokens of their own.
    { name: 'brief: a number streamed point by point is spoken whole', brief: true,
      deltas: ['Курс доллара сегодня составляет 92', '.', '5 рубля. Евро стоит 99', '.', '8. Третье предложение.'],
      want: ['Курс доллара сегодня составляет 92.5 рубля.', 'Евро стоит 99.8.'] },
    { name: 'full: a time and a version inside sentences', deltas: pieces('Созвон в 10.30 по Москве. Ставим Python 3.12 на сервер.'),
      brief: false, want: ['Созвон в 10.30 по Москве.', 'Ставим Python 3.12 на сервер.'] },
  ];
  for (const c of cases) assert.deepEqual(speakStream(c.deltas, c.brief), c.want, c.name);
});

// The answer so far ends just after a sentence's last character: an agent may run a tool for
// minutes before the next delta, so the sentence is spoken now, unless its point may be that of
// a number still streaming.
test('a sentence end that the streamed text ends with', () => {
  const cases = [
    ['a full stop', 'Сейчас проверю файлы на диске.', ['Сейчас проверю файлы на диске.']],
    ['an exclamation', 'Готово, письмо уже отправлено!', ['Готово, письмо уже отправлено!']],
    ['the point after a number waits', 'Курс доллара сегодня составляет 92.', []],
  ];
  for (const [name, text, want] of cases) assert.deepEqual(chunkStream(text, 0, { brief: false, final: false }).chunks, want, name);
});

test('caps: brief 280 characters and full 1400', () => {
  const long = (n) => 'С'.repeat(n) + '.';
  // Brief: the second sentence would pass 280, so the first alone is taken and the cap is reached.
  const brief = chunkStream(long(200) + ' ' + long(100) + ' ', 0, { brief: true, final: false });
  assert.equal(brief.maxReached, true);
  assert.equal(brief.chunks.join(' ').length, 201);
  // Full: sentences of 300 fill 1400 with four (4 × 301 − 1 + 301 would pass it).
  const full = speakStream(pieces(Array.from({ length: 8 }, () => long(300)).join(' '), 40), false);
  assert.equal(full.join(' ').replace(/ (?=С)/g, '').length, 4 * 301);
  for (const chunk of full) assert.ok(chunk.length >= CHUNK_MIN && chunk.length <= CHUNK_MAX, chunk.length);
});

test('long sentences are cut at the best place before 220 and past 88', () => {
  const words = (n) => Array.from({ length: n }, () => 'слово').join(' ');
  const cases = [
    ['a comma wins over a later space', words(20) + ', ' + words(30), (p) => p[0].endsWith(',') && p[0].length === 20 * 6 - 1 + 1],
    ['a dash keeps its side', words(25) + ' — ' + words(30), (p) => p[0].endsWith(' —')],
    ['a comma too near the start is passed over for a space', 'а, ' + words(60), (p) => p[0].length <= 220 && p[0].length > 200],
  ];
  for (const [name, sentence, check] of cases) {
    const out = splitLong(sentence);
    assert.ok(check(out), name + ': ' + JSON.stringify(out.map((p) => p.length)));
    assert.ok(out.every((p) => p.length <= CHUNK_MAX), name);
    assert.equal(out.join(' ').replace(/\s+/g, ' '), sentence.replace(/\s+/g, ' '), name);
  }
});

// No piece may end or begin inside a character: a lone surrogate cannot reach the program.
const wellFormed = (text) => !/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(text);

test('a run with no place to cut is cut at 220, never inside a character', () => {
  const run = '😀'.repeat(150) + 'a' + '😀'.repeat(100) + '.';
  const pieces = splitLong(run);
  assert.ok(pieces.every(wellFormed), JSON.stringify(pieces.map((p) => p.length)));
  assert.ok(pieces.every((p) => p.length <= CHUNK_MAX));
  assert.equal(pieces.join(''), run);
  // The brief cap cuts a first sentence longer than it in the same way.
  const brief = chunkStream('a' + '😀'.repeat(200) + '.', 0, { brief: true, final: true });
  assert.ok(brief.chunks.every(wellFormed), JSON.stringify(brief.chunks.map((c) => c.length)));
});

test('in-page dictation is sent as 16 kHz little-endian PCM', () => {
  // 48 kHz: every third sample; clamped, −1 → −32768 and 1 → 32767.
  const samples = joinBlocks([Float32Array.from([0.5, 9, 9, -2, 9, 9]), Float32Array.from([1, 9, 9, -0.5, 9, 9])]);
  const bytes = pcm16(samples, 48000);
  assert.deepEqual([...bytes], [0xff, 0x3f, 0x00, 0x80, 0xff, 0x7f, 0x00, 0xc0]);
  // 44.1 kHz: ratio 2.75625, output floor(11 / ratio) = 3 samples from 0, 2 and 5.
  const view = (b) => Array.from({ length: b.length / 2 }, (_, i) => new DataView(b.buffer).getInt16(i * 2, true));
  assert.deepEqual(view(pcm16(Float32Array.from([0, 0.1, 0.25, 0.3, 0.4, -0.25, 0, 0, 0, 0, 0]), 44100)), [0, 8191, -8192]);
  // Nothing captured still gives one silent sample; 0.05 s at 48 kHz is under the minimum.
  assert.deepEqual([...pcm16(new Float32Array(0), 48000)], [0, 0]);
  assert.ok(pcm16(new Float32Array(2400), 48000).length < MIN_PCM_BYTES);
  assert.equal(pcm16(new Float32Array(4800), 48000).length, MIN_PCM_BYTES);
  // Base64 in slices gives the same text as one pass, and reads back.
  const big = Uint8Array.from({ length: 100000 }, (_, i) => (i * 7) & 0xff);
  assert.equal(base64OfBytes(big), Buffer.from(big).toString('base64'));
  assert.deepEqual(bytesOfBase64(base64OfBytes(big)), big);
});
