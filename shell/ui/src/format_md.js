// The answer formatter: a small markdown subset (code fences, tables, headings, bullet lists,
// paragraphs; inline code, bold, "seq N") turned into HTML. Every piece of outside text is
// HTML-escaped on its way into the markup, so an answer can never inject elements or
// attributes. Pure string functions; the streaming renderer keeps the work per delta bounded by
// the unfinished last block instead of the whole answer.

import { stripRemoteMarkdownImages } from './img_guard.js';
import { cutActionTags } from './tags.js';

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (ch) => ESCAPES[ch]);
}

const BLOCKED_PREFIX = '[изображение заблокировано: ';

// The lines of a code box: added and removed lines marked and kept without their sign, with
// their counts. Carriage returns dropped, trailing white space trimmed; null for empty text.
export function codeLines(text) {
  const clean = String(text === null || text === undefined ? '' : text).replace(/\r/g, '').trimEnd();
  if (clean.trim() === '') return null;
  let added = 0;
  let removed = 0;
  const lines = clean.split('\n').map((raw) => {
    const line = raw.trimEnd();
    if (line.startsWith('+') && !line.startsWith('+++')) {
      added++;
      return { cls: 'add', text: line.slice(1) };
    }
    if (line.startsWith('-') && !line.startsWith('---')) {
      removed++;
      return { cls: 'del', text: line.slice(1) };
    }
    return { cls: '', text: line };
  });
  return { lines, added, removed };
}

// Code box: a header (title and the +N/−N counts) over the lines. Empty text gives no box.
export function codeBox(text, title) {
  const box = codeLines(text);
  if (!box) return '';
  const lines = box.lines.map((l) => '<span' + (l.cls ? ' class="' + l.cls + '"' : '') + '>' + escapeHtml(l.text) + '</span>');
  let head = '<span class="grow">' + escapeHtml(title || 'вывод') + '</span>';
  if (box.added) head += '<span class="add">+' + box.added + '</span>';
  if (box.removed) head += '<span class="del">−' + box.removed + '</span>';
  return '<div class="tolva-code"><div class="tolva-code-head">' + head + '</div><pre>' + lines.join('\n') + '</pre></div>';
}

// The same box built as elements, every text through textContent; null for empty text.
export function codeBoxElement(doc, text, title) {
  const box = codeLines(text);
  if (!box) return null;
  const span = (cls, value) => {
    const el = doc.createElement('span');
    if (cls) el.className = cls;
    el.textContent = value;
    return el;
  };
  const root = doc.createElement('div');
  root.className = 'tolva-code';
  const head = doc.createElement('div');
  head.className = 'tolva-code-head';
  head.appendChild(span('grow', title || 'вывод'));
  if (box.added) head.appendChild(span('add', '+' + box.added));
  if (box.removed) head.appendChild(span('del', '−' + box.removed));
  const pre = doc.createElement('pre');
  box.lines.forEach((line, i) => {
    if (i > 0) pre.appendChild(doc.createTextNode('\n'));
    pre.appendChild(span(line.cls, line.text));
  });
  root.append(head, pre);
  return root;
}

// True when some line after the first starts with "+" or "-": the text is a diff.
export function isDiff(text) {
  const s = String(text || '');
  return /\n[+-]/.test(s);
}

// Bold and "seq N" on already escaped text (no markup inside it yet).
function emphasis(escaped) {
  let out = '';
  let pos = 0;
  while (pos < escaped.length) {
    const open = escaped.indexOf('**', pos);
    if (open < 0) break;
    const close = escaped.indexOf('**', open + 2);
    if (close < 0 || close === open + 2) break;
    out += escaped.slice(pos, open) + '<b>' + escaped.slice(open + 2, close) + '</b>';
    pos = close + 2;
  }
  out += escaped.slice(pos);
  return out.replace(/(?<![\p{L}\p{N}])(seq\s+\d+)/giu, '<b>$1</b>');
}

// Plain text (no back-ticks) with the blocked-image markers set muted.
function plainInline(text) {
  let out = '';
  let pos = 0;
  while (pos < text.length) {
    const at = text.indexOf(BLOCKED_PREFIX, pos);
    if (at < 0) break;
    const end = text.indexOf(']', at + BLOCKED_PREFIX.length);
    if (end < 0) break;
    out += emphasis(escapeHtml(text.slice(pos, at)));
    out += '<span class="blocked-img">' + escapeHtml(text.slice(at + 1, end)) + '</span>';
    pos = end + 1;
  }
  return out + emphasis(escapeHtml(text.slice(pos)));
}

export function formatInline(text) {
  const source = stripRemoteMarkdownImages(String(text));
  let out = '';
  let pos = 0;
  while (pos < source.length) {
    const open = source.indexOf('`', pos);
    if (open < 0) break;
    const close = source.indexOf('`', open + 1);
    if (close < 0) break;
    out += plainInline(source.slice(pos, open));
    out += '<code>' + escapeHtml(source.slice(open + 1, close)) + '</code>';
    pos = close + 1;
  }
  return out + plainInline(source.slice(pos));
}

// Table cells: split at "|" not preceded by a backslash, outer bars dropped, "\|" a bar.
export function splitCells(line) {
  let text = line.trim();
  if (text.startsWith('|')) text = text.slice(1);
  if (text.endsWith('|') && !text.endsWith('\\|')) text = text.slice(0, -1);
  const cells = [];
  let cell = '';
  for (let i = 0; i < text.length; i++) {
    if (text[i] === '\\' && text[i + 1] === '|') {
      cell += '|';
      i++;
    } else if (text[i] === '|') {
      cells.push(cell.trim());
      cell = '';
    } else {
      cell += text[i];
    }
  }
  cells.push(cell.trim());
  return cells;
}

// A table's separator line: two or more cells of at least two dashes with optional colons.
export function isTableSeparator(line) {
  if (!line.includes('-')) return false;
  const cells = splitCells(line);
  return cells.length >= 2 && cells.every((c) => /^:?-{2,}:?$/.test(c));
}

// Any line that starts with three back-ticks and is not a one-line fence opens a block; its
// first word names the language.
const FENCE_OPEN = /^\s*```\s*([^\s`]*)/;
const FENCE_ONE_LINE = /^\s*```([^`]*)```\s*$/;
const HEADING = /^ {0,3}(#{1,4})\s+(.*)$/;
const BULLET = /^\s*[-*•] (.*)$/;

export function isFenceLine(line) {
  return /^\s*```/.test(line);
}

// Whether a code block is open after `line`, given whether one was open before it; the same
// reading as formatMd's.
export function fenceOpenAfter(open, line) {
  if (open) return !isFenceLine(line);
  return isFenceLine(line) && !FENCE_ONE_LINE.test(line);
}

function table(rows, separator) {
  const aligns = splitCells(separator).map((c) => (c.endsWith(':') ? 'right' : ''));
  const cells = rows.map(splitCells);
  const columns = Math.max(...cells.map((r) => r.length), aligns.length);
  const row = (values, tag) => {
    let html = '<tr>';
    for (let i = 0; i < columns; i++) {
      const cls = aligns[i] === 'right' ? ' class="num"' : '';
      html += '<' + tag + cls + '>' + formatInline(values[i] || '') + '</' + tag + '>';
    }
    return html + '</tr>';
  };
  let html = '<table class="tolva-table"><thead>' + row(cells[0], 'th') + '</thead><tbody>';
  for (const r of cells.slice(1)) html += row(r, 'td');
  return html + '</tbody></table>';
}

// Formats answer text (action tags already cut) into HTML.
export function formatMd(input) {
  const lines = String(input === null || input === undefined ? '' : input).replace(/\r/g, '').split('\n');
  let html = '';
  let para = [];
  const flush = () => {
    if (para.length) html += '<p>' + para.map(formatInline).join('<br>') + '</p>';
    para = [];
  };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const inlineFence = FENCE_ONE_LINE.exec(line);
    if (inlineFence) {
      flush();
      html += codeBox(inlineFence[1], 'код');
      continue;
    }
    const fence = FENCE_OPEN.exec(line);
    if (fence) {
      flush();
      const body = [];
      let j = i + 1;
      while (j < lines.length && !isFenceLine(lines[j])) body.push(lines[j++]);
      html += codeBox(body.join('\n'), fence[1] || 'код');
      i = j;
      continue;
    }
    if (line.includes('|') && i + 1 < lines.length && isTableSeparator(lines[i + 1])) {
      flush();
      const rows = [line];
      let j = i + 2;
      while (j < lines.length && lines[j].trim() !== '' && lines[j].includes('|') && !isFenceLine(lines[j])) rows.push(lines[j++]);
      html += table(rows, lines[i + 1]);
      i = j - 1;
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      flush();
      const level = heading[1].length + 2;
      html += '<h' + level + '>' + formatInline(heading[2]) + '</h' + level + '>';
      continue;
    }
    if (BULLET.test(line)) {
      flush();
      let items = '';
      let j = i;
      while (j < lines.length) {
        const item = BULLET.exec(lines[j]);
        if (!item) break;
        items += '<li>' + formatInline(item[1]) + '</li>';
        j++;
      }
      html += '<ul>' + items + '</ul>';
      i = j - 1;
      continue;
    }
    if (line.trim() === '') {
      flush();
      continue;
    }
    para.push(line);
  }
  flush();
  return html;
}

// The whole answer as it is shown: tags cut, then formatted.
export function renderAnswer(raw) {
  return formatMd(cutActionTags(raw).text);
}

// Streaming: the answer grows by deltas. Text up to a blank line that lies outside any code
// fence and any unfinished tag is settled (later text cannot change how it formats), so its
// HTML is made once; only the unsettled tail is formatted again. push() only records a delta;
// flush() returns { settled, tail }: new settled HTML to add after the earlier settled parts,
// and the complete HTML of the tail, which replaces the previous tail. A page flushes once per
// frame, so deltas that arrive faster than frames cost no extra formatting.
export function createStreamRenderer() {
  let raw = '';
  let settledEnd = 0;
  let searchFrom = 0;
  // Whether a code block is open at lineStart, read line by line as text arrives, so a blank
  // line inside a long code block costs no rescan of the block.
  let inFence = false;
  let lineStart = 0;

  function readFences(upTo) {
    while (lineStart < upTo) {
      const nl = raw.indexOf('\n', lineStart);
      if (nl < 0 || nl >= upTo) break;
      inFence = fenceOpenAfter(inFence, raw.slice(lineStart, nl));
      lineStart = nl + 1;
    }
  }

  function push(delta) {
    raw += String(delta);
  }

  function flush() {
    let settled = '';
    for (;;) {
      const gap = raw.indexOf('\n\n', Math.max(searchFrom, settledEnd));
      if (gap < 0) {
        searchFrom = Math.max(settledEnd, raw.length - 1);
        break;
      }
      const end = gap + 2;
      searchFrom = gap + 1;
      readFences(end);
      if (inFence) continue;
      const segment = raw.slice(settledEnd, end);
      if (cutActionTags(segment).open) continue;
      settled += renderAnswer(segment);
      settledEnd = end;
    }
    return { settled, tail: renderAnswer(raw.slice(settledEnd)) };
  }

  function append(delta) {
    push(delta);
    return flush();
  }

  return { push, flush, append, text: () => raw };
}
