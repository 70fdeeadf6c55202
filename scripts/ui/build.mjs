#!/usr/bin/env node
// Builds the page assets into one folder, the inventory the program embeds:
//   index.html, lab.html   the pages, with their ES modules bundled into inline scripts
//   orb.js                 the orb renderer and remote-image guard, bundled
//   tokens.css, tolva.css, kas.css
//   fonts/onest-variable-full.woff2, fonts/Onest-OFL.txt
//   portraits/D-….png      24 drawn portraits
// and, beside them, csp.json: the SHA-256 hash sources of every page's inline scripts and the
// placeholder that the program replaces with a fresh style nonce on each response. The
// manifest is not an asset.
//
// Usage: build.mjs --out DIR [--font-package DIR] [--python PATH]
// No network: the font comes from the installed npm package, merged with fontTools.

import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync, copyFileSync, rmSync, existsSync, renameSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { bundle } from './bundle.mjs';
import { writePortraits } from './portraits.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..');
const ui = path.join(root, 'shell', 'ui');
const src = path.join(ui, 'src');

export const STYLE_NONCE_PLACEHOLDER = 'TOLVA_STYLE_NONCE';
export const BOOT_STATEMENT = 'window.__tolvaBooted = true;';

const FONT_SUBSETS = ['latin', 'latin-ext', 'cyrillic', 'cyrillic-ext'];

function args(argv) {
  const out = { font: path.join(root, 'tests', 'ui', 'node_modules', '@fontsource-variable', 'onest'), python: '/usr/bin/python3' };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--out') out.out = argv[++i];
    else if (argv[i] === '--font-package') out.font = argv[++i];
    else if (argv[i] === '--python') out.python = argv[++i];
    else throw new Error(`build: unknown argument ${argv[i]}`);
  }
  if (!out.out) throw new Error('build: --out DIR is required');
  return out;
}

export function hashSource(text) {
  return "'sha256-" + createHash('sha256').update(text, 'utf8').digest('base64') + "'";
}

// Replaces each <!--inline-script:NAME--> marker with a <script> holding the bundle of
// src/NAME.js; returns the page and the hash sources of its inline scripts, in page order.
function inlinePage(template, scripts) {
  const hashes = [];
  const page = template.replace(/<!--inline-script:([a-z_]+)-->/g, (_, name) => {
    if (!scripts[name]) throw new Error(`build: no script for marker ${name}`);
    const code = scripts[name];
    if (/<\/script|<!--/i.test(code)) throw new Error(`build: script ${name} contains text that would end the inline script`);
    hashes.push(hashSource(code));
    return '<script>' + code + '</script>';
  });
  if (/<script>(?!.*<\/script>)/s.test(page)) throw new Error('build: unbalanced inline script');
  return { page, hashes };
}

// Markup must not rely on what the page's policy forbids once it carries hashes and a nonce.
function checkMarkup(name, html) {
  if (/\son[a-z]+\s*=/i.test(html)) throw new Error(`build: ${name} has an inline event handler`);
  if (/\sstyle\s*=/i.test(html)) throw new Error(`build: ${name} has an inline style attribute`);
}

function buildFont(options, fontsDir) {
  const files = FONT_SUBSETS.map((s) => path.join(options.font, 'files', `onest-${s}-wght-normal.woff2`));
  for (const file of [...files, path.join(options.font, 'LICENSE')]) {
    if (!existsSync(file)) throw new Error(`build: ${file} is missing; run scripts/install-deps (npm install in tests/ui)`);
  }
  const target = path.join(fontsDir, 'onest-variable-full.woff2');
  execFileSync(options.python, [path.join(here, 'merge_font.py'), target, ...files], { stdio: 'inherit' });
  copyFileSync(path.join(options.font, 'LICENSE'), path.join(fontsDir, 'Onest-OFL.txt'));
}

export function build(options) {
  const staging = options.out + '.tmp';
  rmSync(staging, { recursive: true, force: true });
  mkdirSync(path.join(staging, 'fonts'), { recursive: true });

  const scripts = {
    head: bundle(path.join(src, 'head.js')),
    main: BOOT_STATEMENT + '\n' + bundle(path.join(src, 'main.js')),
    lab: bundle(path.join(src, 'lab.js')),
  };
  const csp = { styleNoncePlaceholder: STYLE_NONCE_PLACEHOLDER, pages: {} };
  for (const name of ['index.html', 'lab.html']) {
    const template = readFileSync(path.join(ui, name), 'utf8');
    checkMarkup(name, template);
    const { page, hashes } = inlinePage(template, scripts);
    writeFileSync(path.join(staging, name), page);
    csp.pages['/' + name] = hashes;
  }
  writeFileSync(path.join(staging, 'orb.js'), bundle(path.join(src, 'orb_entry.js')));
  for (const sheet of ['tokens.css', 'tolva.css', 'kas.css']) copyFileSync(path.join(ui, sheet), path.join(staging, sheet));
  buildFont(options, path.join(staging, 'fonts'));
  writePortraits(path.join(staging, 'portraits'));

  // Swap the finished folder in whole, so a failed build never leaves half an inventory.
  rmSync(options.out, { recursive: true, force: true });
  mkdirSync(path.dirname(path.resolve(options.out)), { recursive: true });
  renameSync(staging, options.out);
  writeFileSync(path.join(path.dirname(path.resolve(options.out)), path.basename(options.out) + '.csp.json'), JSON.stringify(csp, null, 2) + '\n');
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try {
    build(args(process.argv.slice(2)));
  } catch (error) {
    process.stderr.write(String(error.message || error) + '\n');
    process.exit(1);
  }
}
