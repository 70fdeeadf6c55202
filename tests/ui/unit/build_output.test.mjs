// The built page folder: the inventory, the inline scripts and their policy hashes, the merged
// font and the drawn portraits; and the bundler's refusal of module syntax it cannot carry.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { inflateSync } from 'node:zlib';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import os from 'node:os';
import path from 'node:path';
import { distDir, cspManifest } from '../harness.mjs';
import { bundle } from '../../../scripts/ui/bundle.mjs';

const dist = distDir();

function listFiles(dir, prefix = '') {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? listFiles(path.join(dir, e.name), prefix + '/' + e.name) : [prefix + '/' + e.name]);
}

function inlineScripts(html) {
  const out = [];
  const re = /<script>([\s\S]*?)<\/script>/g;
  let m;
  while ((m = re.exec(html))) out.push(m[1]);
  return out;
}

const hashOf = (text) => "'sha256-" + createHash('sha256').update(text, 'utf8').digest('base64') + "'";

test('the folder holds exactly the 32 assets of the inventory', () => {
  const colours = ['D-m1-violet', 'D-f5-dustyrose', 'D-m1-coral', 'D-m0-lime', 'D-m2-teal', 'D-m6-sky', 'D-m3-teal', 'D-f6-violet',
    'D-m3-violet', 'D-m4-coral', 'D-f0-dustyrose', 'D-f1-sky', 'D-m5-lime', 'D-f1-teal', 'D-f4-rose', 'D-f2-sky', 'D-m2-amber',
    'D-f0-rose', 'D-m5-teal', 'D-m5-rose', 'D-m4-amber', 'D-f3-amber', 'D-f2-violet', 'D-m0-sky'];
  const expected = ['/index.html', '/lab.html', '/orb.js', '/tokens.css', '/tolva.css', '/kas.css',
    '/fonts/onest-variable-full.woff2', '/fonts/Onest-OFL.txt', ...colours.map((c) => `/portraits/${c}.png`)];
  assert.deepEqual(listFiles(dist).sort(), expected.sort());
  assert.match(readFileSync(path.join(dist, 'fonts', 'Onest-OFL.txt'), 'utf8'), /SIL Open Font License/);
});

test('inline scripts are hashed for the policy and the main one starts by marking the boot', () => {
  const manifest = cspManifest();
  const counts = { '/index.html': 2, '/lab.html': 1 };
  for (const [page, count] of Object.entries(counts)) {
    const html = readFileSync(path.join(dist, page), 'utf8');
    const scripts = inlineScripts(html);
    assert.equal(scripts.length, count, page);
    assert.deepEqual(manifest.pages[page], scripts.map(hashOf), page);
    assert.equal(html.split(manifest.styleNoncePlaceholder).length - 1, 1, `${page} has one nonce-marked style`);
    assert.doesNotMatch(html, /\son[a-z]+\s*=/i, `${page} has no inline handler`);
    assert.doesNotMatch(html, /\sstyle\s*=/i, `${page} has no style attribute`);
  }
  const main = inlineScripts(readFileSync(path.join(dist, 'index.html'), 'utf8'))[1];
  assert.ok(main.startsWith('window.__tolvaBooted = true;\n'));
  assert.ok(!readFileSync(path.join(dist, 'orb.js'), 'utf8').includes('export '), 'orb.js is a classic script');
});

test('the merged font covers Latin and Cyrillic with the full weight axis', () => {
  const probe = `
import sys, json
from fontTools.ttLib import TTFont
f = TTFont(sys.argv[1])
cmap = f.getBestCmap()
axis = [a for a in f['fvar'].axes if a.axisTag == 'wght'][0]
print(json.dumps({"family": f['name'].getDebugName(1), "flavor": f.flavor, "min": axis.minValue, "max": axis.maxValue,
  "chars": [chr(c) for c in map(ord, "AzЖяЁёĄÿ№") if c in cmap], "gvar": sorted(set(cmap[ord(c)] for c in "Жя") - set(f['gvar'].variations))}))
`;
  const out = JSON.parse(execFileSync('/usr/bin/python3', ['-c', probe, path.join(dist, 'fonts', 'onest-variable-full.woff2')], { encoding: 'utf8' }));
  assert.deepEqual(out, { family: 'Onest', flavor: 'woff2', min: 100, max: 900, chars: [...'AzЖяЁёĄÿ№'], gvar: [] });
});

function readPng(file) {
  const bytes = readFileSync(file);
  assert.equal(bytes.subarray(1, 4).toString('ascii'), 'PNG');
  let at = 8;
  let ihdr;
  const idat = [];
  while (at < bytes.length) {
    const len = bytes.readUInt32BE(at);
    const type = bytes.subarray(at + 4, at + 8).toString('ascii');
    const data = bytes.subarray(at + 8, at + 8 + len);
    if (type === 'IHDR') ihdr = { w: data.readUInt32BE(0), h: data.readUInt32BE(4), depth: data[8], colour: data[9] };
    if (type === 'IDAT') idat.push(data);
    at += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const alpha = (x, y) => raw[y * (ihdr.w * 4 + 1) + 1 + x * 4 + 3];
  return { ...ihdr, alpha };
}

test('portraits are 256 × 256 RGBA discs with transparent corners', () => {
  for (const name of readdirSync(path.join(dist, 'portraits'))) {
    const png = readPng(path.join(dist, 'portraits', name));
    assert.deepEqual([png.w, png.h, png.depth, png.colour], [256, 256, 8, 6], name);
    assert.deepEqual([png.alpha(0, 0), png.alpha(255, 0), png.alpha(0, 255), png.alpha(255, 255)], [0, 0, 0, 0], name);
    assert.equal(png.alpha(128, 128), 255, name);
  }
});

test('the bundler refuses module syntax it would lose', () => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'tolva-bundle-'));
  try {
    const cases = [
      ['export default 1;\n', /unsupported export/],
      ["import x from './b.js';\n", /unsupported import/],
      ["import { nope } from './b.js';\n", /not exported/],
      ["import { a } from 'lodash';\n", /non-relative/],
      ["import { a } from './c.js';\nexport const z = a;\n", /import cycle/],
      ["const m = import('./b.js');\n", /dynamic import/],
    ];
    writeFileSync(path.join(dir, 'b.js'), 'export const a = 1;\n');
    writeFileSync(path.join(dir, 'c.js'), "import { z } from './entry.js';\nexport const a = z;\n");
    for (const [source, error] of cases) {
      writeFileSync(path.join(dir, 'entry.js'), source);
      assert.throws(() => bundle(path.join(dir, 'entry.js')), error, source);
    }
    writeFileSync(path.join(dir, 'entry.js'), "import {\n  a as b,\n} from './b.js';\nimport * as ns from './b.js';\nglobalThis.out = [b, ns.a];\n");
    const code = bundle(path.join(dir, 'entry.js'));
    const sandbox = {};
    new Function('globalThis', code)(sandbox);
    assert.deepEqual(sandbox.out, [1, 1]);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
