// A small bundler for the page's ES modules, with no dependencies and no network. It takes an
// entry module and returns one classic script: every module the entry reaches becomes a
// function scope that returns its exports, in dependency order, inside one strict IIFE.
//
// The module subset it accepts (anything else is a build error, so nothing is silently lost):
//   import { a, b as c } from './x.js';      import * as ns from './x.js';
//   export function f() {}   export async function f() {}   export class C {}
//   export const / let name = …;   (one name per export statement)
// Imports must name relative files; they may span lines.

import { readFileSync } from 'node:fs';
import path from 'node:path';

const IMPORT_RE = /^import\s+(\{[^}]*\}|\*\s+as\s+[A-Za-z_$][\w$]*)\s+from\s+(['"])([^'"]+)\2\s*;?/;
const EXPORT_RE = /^export\s+(async\s+function\s*\*?|function\s*\*?|class|const|let)\s+([A-Za-z_$][\w$]*)/;

function fail(file, message) {
  throw new Error(`bundle: ${file}: ${message}`);
}

function parseModule(file) {
  const source = readFileSync(file, 'utf8');
  const imports = [];
  const exports = [];
  const lines = source.split('\n');
  const body = [];
  for (let i = 0; i < lines.length; i++) {
    let line = lines[i];
    if (/^import\b/.test(line)) {
      let statement = line;
      while (!IMPORT_RE.test(statement) && i + 1 < lines.length && !statement.includes(';')) {
        statement += ' ' + lines[++i];
      }
      const m = IMPORT_RE.exec(statement);
      if (!m) fail(file, `unsupported import: ${statement.trim()}`);
      if (!m[3].startsWith('./') && !m[3].startsWith('../')) fail(file, `import of a non-relative module: ${m[3]}`);
      imports.push({ clause: m[1], from: path.resolve(path.dirname(file), m[3]) });
      body.push('');
      continue;
    }
    if (/^export\b/.test(line)) {
      const m = EXPORT_RE.exec(line);
      if (!m) fail(file, `unsupported export: ${line.trim()}`);
      exports.push(m[2]);
      line = line.replace(/^export\s+/, '');
    }
    if (/\bimport\s*\(|\bimport\.meta\b/.test(line)) fail(file, 'dynamic import and import.meta are not supported');
    body.push(line);
  }
  return { file, imports, exports, body: body.join('\n') };
}

function bindingFor(clause, moduleVar, exportsOf, file) {
  if (clause.startsWith('*')) {
    const name = clause.replace(/^\*\s+as\s+/, '').trim();
    return `const ${name} = ${moduleVar};`;
  }
  const parts = clause.slice(1, -1).split(',').map((s) => s.trim()).filter(Boolean);
  const bound = parts.map((part) => {
    const m = /^([A-Za-z_$][\w$]*)(?:\s+as\s+([A-Za-z_$][\w$]*))?$/.exec(part);
    if (!m) fail(file, `unsupported import name: ${part}`);
    if (!exportsOf.includes(m[1])) fail(file, `imports ${m[1]}, which is not exported`);
    return m[2] ? `${m[1]}: ${m[2]}` : m[1];
  });
  return `const { ${bound.join(', ')} } = ${moduleVar};`;
}

export function bundle(entry) {
  const modules = new Map();
  const order = [];
  const visiting = new Set();

  function visit(file) {
    if (modules.has(file)) return;
    if (visiting.has(file)) fail(file, 'import cycle');
    visiting.add(file);
    const mod = parseModule(file);
    for (const dep of mod.imports) visit(dep.from);
    visiting.delete(file);
    modules.set(file, mod);
    order.push(mod);
  }
  visit(path.resolve(entry));

  const names = new Map(order.map((mod, i) => [mod.file, `__m${i}_${path.basename(mod.file, '.js').replace(/\W/g, '_')}`]));
  const chunks = ['(() => {', '"use strict";'];
  for (const mod of order) {
    const bindings = mod.imports.map((dep) => bindingFor(dep.clause, names.get(dep.from), modules.get(dep.from).exports, mod.file));
    chunks.push(`// ${path.basename(mod.file)}`);
    chunks.push(`const ${names.get(mod.file)} = (() => {`);
    chunks.push(...bindings);
    chunks.push(mod.body.trim());
    chunks.push(`return Object.freeze({ ${mod.exports.join(', ')} });`);
    chunks.push('})();');
  }
  chunks.push('})();');
  return chunks.join('\n') + '\n';
}
