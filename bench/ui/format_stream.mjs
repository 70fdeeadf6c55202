#!/usr/bin/env node
// Timing of the answer formatter on a streamed answer: about 100 KB arriving in 10-character
// deltas, formatted after every delta (the worst case: one frame per delta) and once per
// simulated 16 ms frame, against the obvious alternative of formatting the whole answer again
// on every delta. Three answer shapes: prose with lists and tables, one long code block, and
// one paragraph without blank lines. Not part of `make test`.
//
// Usage: node bench/ui/format_stream.mjs [--kb 100] [--delta 10] [--naive-kb 20]

import { performance } from 'node:perf_hooks';
import { createStreamRenderer, renderAnswer } from '../../shell/ui/src/format_md.js';

function option(name, fallback) {
  const at = process.argv.indexOf('--' + name);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
}
const KB = option('kb', 100);
const DELTA = option('delta', 10);
const NAIVE_KB = option('naive-kb', 20);

function grow(unit, bytes) {
  let out = '';
  while (Buffer.byteLength(out) < bytes) out += unit;
  return out;
}

const SHAPES = {
  prose: (bytes) => grow('## Раздел\n\nАбзац с **жирным**, `кодом` и seq 42 — обычный ответ модели о делах.\nВторая строка абзаца.\n\n'
    + '- пункт один\n- пункт два\n\n| Имя | Сумма |\n|---|--:|\n| Аренда | 1200 |\n| Связь | 300 |\n\n', bytes),
  code: (bytes) => '```js\n' + grow('const value = compute(input, 42); // строка кода\n\n', bytes) + '```\n',
  paragraph: (bytes) => grow('Одна длинная строка ответа без пустых строк между частями. ', bytes),
};

function deltas(text, size) {
  const out = [];
  for (let i = 0; i < text.length; i += size) out.push(text.slice(i, i + size));
  return out;
}

// Every delta flushed: returns total ms and the slowest delta in ms.
function perDelta(parts) {
  const r = createStreamRenderer();
  let worst = 0;
  const start = performance.now();
  for (const part of parts) {
    const t = performance.now();
    r.append(part);
    worst = Math.max(worst, performance.now() - t);
  }
  return { total: performance.now() - start, worst };
}

// Deltas arriving at `rate` per second, one flush per 16 ms frame.
function perFrame(parts, rate = 2000) {
  const r = createStreamRenderer();
  const perFrameCount = Math.max(1, Math.round(rate * 0.016));
  let worst = 0;
  const start = performance.now();
  for (let i = 0; i < parts.length; i++) {
    r.push(parts[i]);
    if ((i + 1) % perFrameCount === 0 || i === parts.length - 1) {
      const t = performance.now();
      r.flush();
      worst = Math.max(worst, performance.now() - t);
    }
  }
  return { total: performance.now() - start, worst, frames: Math.ceil(parts.length / perFrameCount) };
}

function naive(parts) {
  let text = '';
  const start = performance.now();
  for (const part of parts) {
    text += part;
    renderAnswer(text);
  }
  return { total: performance.now() - start };
}

const fmt = (ms) => ms.toFixed(1).padStart(9) + ' ms';
console.log(`answer ${KB} KB in ${DELTA}-character deltas; naive re-format measured on ${NAIVE_KB} KB`);
for (const [name, make] of Object.entries(SHAPES)) {
  const text = make(KB * 1024);
  const parts = deltas(text, DELTA);
  const a = perDelta(parts);
  const b = perFrame(parts);
  const small = deltas(make(NAIVE_KB * 1024), DELTA);
  const c = naive(small);
  console.log(`${name.padEnd(10)} ${parts.length} deltas`);
  console.log(`  flush every delta  total ${fmt(a.total)}  slowest delta ${fmt(a.worst)}  per delta ${(a.total / parts.length * 1000).toFixed(1)} µs`);
  console.log(`  flush per frame    total ${fmt(b.total)}  slowest frame ${fmt(b.worst)}  (${b.frames} frames at 2000 deltas/s)`);
  console.log(`  naive, ${NAIVE_KB} KB      total ${fmt(c.total)}  (grows with the square of the length)`);
}
