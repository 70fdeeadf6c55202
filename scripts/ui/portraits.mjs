// Draws the persona portraits: a stylised robot head and shoulders on a coloured disc with
// transparent corners, 256 × 256 RGBA PNG. Shapes are signed-distance fields sampled once per
// pixel with a one-pixel soft edge, so the output is the same on every machine.

import { deflateSync } from 'node:zlib';
import { writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';

export const PORTRAITS = [
  'D-m1-violet', 'D-f5-dustyrose', 'D-m1-coral', 'D-m0-lime', 'D-m2-teal', 'D-m6-sky', 'D-m3-teal',
  'D-f6-violet', 'D-m3-violet', 'D-m4-coral', 'D-f0-dustyrose', 'D-f1-sky', 'D-m5-lime', 'D-f1-teal',
  'D-f4-rose', 'D-f2-sky', 'D-m2-amber', 'D-f0-rose', 'D-m5-teal', 'D-m5-rose', 'D-m4-amber',
  'D-f3-amber', 'D-f2-violet', 'D-m0-sky',
];

const COLOURS = {
  violet: [152, 135, 239], dustyrose: [198, 140, 150], coral: [231, 118, 92], lime: [132, 186, 72],
  teal: [0, 168, 136], sky: [72, 160, 232], rose: [226, 77, 139], amber: [222, 160, 40],
};

const SIZE = 256;

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

export function encodePng(width, height, rgba) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 6;
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) {
    raw[y * (width * 4 + 1)] = 0;
    rgba.copy(raw, y * (width * 4 + 1) + 1, y * width * 4, (y + 1) * width * 4);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const circle = (x, y, cx, cy, r) => Math.hypot(x - cx, y - cy) - r;
function roundRect(x, y, cx, cy, hw, hh, r) {
  const qx = Math.abs(x - cx) - hw + r;
  const qy = Math.abs(y - cy) - hh + r;
  return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - r;
}
const coverage = (d) => Math.min(1, Math.max(0, 0.5 - d));

function shade(rgb, k) {
  return rgb.map((v) => Math.round(Math.min(255, Math.max(0, v * k))));
}

// Layers from back to front: [distance function, colour]. Later layers cover earlier ones.
function layers(g, n, disc) {
  const female = g === 'f';
  const body = [226, 229, 237];
  const dark = [32, 34, 46];
  const headW = female ? 50 : 54 - n;
  const headH = female ? 46 + (n % 3) : 44 + (n % 2) * 4;
  const headR = female ? 30 : 10 + n * 3;
  const eyeR = 6 + (n % 3);
  const out = [
    [(x, y) => circle(x, y, 128, 128, 126), disc],
    [(x, y) => Math.max(circle(x, y, 128, 268, 96), circle(x, y, 128, 128, 126)), shade(body, 0.86)],
    [(x, y) => roundRect(x, y, 128, 188, 18, 18, 6), shade(body, 0.7)],
    [(x, y) => roundRect(x, y, 128, 118, headW, headH, headR), body],
    [(x, y) => roundRect(x, y, 128, 120, headW - 12, headH - 16, Math.max(6, headR - 10)), dark],
    [(x, y) => circle(x, y, 128 - 18, 116, eyeR), disc],
    [(x, y) => circle(x, y, 128 + 18, 116, eyeR), disc],
    [(x, y) => roundRect(x, y, 128, 138, 10 + n, 2, 2), shade(disc, 0.9)],
  ];
  if (n % 2 === 0) {
    out.push([(x, y) => roundRect(x, y, 128, 62, 2, 10, 2), body]);
    out.push([(x, y) => circle(x, y, 128, 52, 6), disc]);
  } else {
    out.push([(x, y) => roundRect(x, y, 128 - headW - 4, 118, 6, 14, 4), shade(body, 0.8)]);
    out.push([(x, y) => roundRect(x, y, 128 + headW + 4, 118, 6, 14, 4), shade(body, 0.8)]);
  }
  if (female) {
    out.push([(x, y) => circle(x, y, 128 - 34, 132, 6), shade(disc, 1.15)]);
    out.push([(x, y) => circle(x, y, 128 + 34, 132, 6), shade(disc, 1.15)]);
  }
  return out;
}

export function drawPortrait(name) {
  const m = /^D-([mf])(\d)-([a-z]+)$/.exec(name);
  if (!m || !COLOURS[m[3]]) throw new Error(`portraits: unknown portrait ${name}`);
  const stack = layers(m[1], Number(m[2]), COLOURS[m[3]]);
  const rgba = Buffer.alloc(SIZE * SIZE * 4);
  const disc = stack[0][0];
  for (let y = 0; y < SIZE; y++) {
    for (let x = 0; x < SIZE; x++) {
      const px = x + 0.5;
      const py = y + 0.5;
      let r = 0;
      let g = 0;
      let b = 0;
      for (const [dist, colour] of stack) {
        const a = coverage(dist(px, py));
        if (a <= 0) continue;
        r = r * (1 - a) + colour[0] * a;
        g = g * (1 - a) + colour[1] * a;
        b = b * (1 - a) + colour[2] * a;
      }
      // Layers were blended over transparency, so the colour carries the disc's coverage; undo
      // that to store straight (not premultiplied) alpha.
      const alpha = coverage(disc(px, py));
      if (alpha > 0) {
        r /= alpha;
        g /= alpha;
        b /= alpha;
      }
      const at = (y * SIZE + x) * 4;
      rgba[at] = Math.min(255, Math.round(r));
      rgba[at + 1] = Math.min(255, Math.round(g));
      rgba[at + 2] = Math.min(255, Math.round(b));
      rgba[at + 3] = Math.round(alpha * 255);
    }
  }
  return encodePng(SIZE, SIZE, rgba);
}

export function writePortraits(dir) {
  mkdirSync(dir, { recursive: true });
  for (const name of PORTRAITS) writeFileSync(path.join(dir, name + '.png'), drawPortrait(name));
}
