// What of an answer is spoken: the parts a voice cannot read (action tags, code, tables, rules)
// removed, the speech text of a whole reply, and the chunker that turns a streaming answer into
// speech chunks of 22 to 220 characters while it grows. Pure functions; lengths count UTF-16
// units, which for the Russian and Latin text spoken here are characters; a cut never halves a
// character of two units (an emoji).

import { cutActionTags, sayTagText } from './tags.js';
import { isFenceLine, fenceOpenAfter, isTableSeparator } from './format_md.js';
import { firstChars } from './catalog.js';

export const CHUNK_MIN = 22;
export const CHUNK_MAX = 220;
// A long sentence is cut no nearer its start than 40 % of a chunk.
const CUT_FLOOR = Math.floor(CHUNK_MAX * 0.4);
const CUT_PLACES = [', ', '; ', ': ', ' — ', ' - ', ' '];

export const BRIEF_CAP = Object.freeze({ sentences: 2, chars: 280 });
export const FULL_CAP = Object.freeze({ sentences: Infinity, chars: 1400 });
const SAY_LIMIT = { brief: 320, full: 1400 };

const RULE = /^\s*(?:-{3,}|\*{3,}|_{3,})\s*$/;
const LIST_MARKER = /^\s*(?:[-*•]|\d+[.)])\s+/;
const LIST_ITEM = /^\s*(?:[-*•]|\d+[.)])\s/;
const NUMBERING = /^\s*\d+[.)]\s*/;
const LIST_NUMBER = /^\s*\d+$/;
const SENTENCE_END = /[.!?…](?=\s|$)|\n/g;

// The text without action tags, fenced code, tables, table rows and separators, and horizontal
// rules; empty "()" and "[]" left behind are dropped and the result trimmed.
export function stripUnspeakable(input) {
  const lines = cutActionTags(typeof input === 'string' ? input : '').text.replace(/\r/g, '').split('\n');
  const kept = [];
  let inFence = false;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (inFence || isFenceLine(line)) {
      inFence = fenceOpenAfter(inFence, line);
      continue;
    }
    if (line.includes('|') && i + 1 < lines.length && isTableSeparator(lines[i + 1])) {
      i += 2;
      while (i < lines.length && lines[i].trim() !== '' && lines[i].includes('|')) i++;
      i--;
      continue;
    }
    if (line.trimStart().startsWith('|') || isTableSeparator(line) || RULE.test(line)) continue;
    kept.push(line);
  }
  return kept.join('\n').replace(/\(\s*\)|\[\s*\]/g, '').trim();
}

// Inline code keeps its text; markup characters go; white space collapses.
function plainWords(text) {
  return text.replace(/`([^`]*)`/g, '$1').replace(/[*_#`]/g, '').replace(/\s+/g, ' ').trim();
}

// Runs ending in ".", "!", "?" or "…" before white space or the end, so that "92.5", "10.30" or
// "02.01.2027" end no sentence and are spoken whole; a tail without one is a sentence too.
export function splitSentences(text) {
  return (String(text).match(/[\s\S]*?[.!?…]+(?=\s|$)|[\s\S]+$/g) || []).map((s) => s.trim()).filter((s) => s !== '');
}

// Where a cut after `at` UTF-16 units goes: one unit earlier when it would split a surrogate
// pair, so that no piece carries half a character (the program refuses a lone surrogate).
function cutPlace(text, at) {
  const high = text.charCodeAt(at - 1);
  const low = text.charCodeAt(at);
  return high >= 0xd800 && high <= 0xdbff && low >= 0xdc00 && low <= 0xdfff ? at - 1 : at;
}

// Sentences in order while their total with one space between stays within the cap; a first
// sentence longer than the cap is cut to it. `stopped` says a cap ended the take.
export function takeSentences(sentences, cap) {
  const taken = [];
  let total = 0;
  for (const sentence of sentences) {
    if (taken.length >= cap.sentences) return { taken, stopped: true };
    const grown = total + (taken.length ? 1 : 0) + sentence.length;
    if (grown > cap.chars) {
      if (!taken.length) taken.push(sentence.slice(0, cutPlace(sentence, cap.chars)));
      return { taken, stopped: true };
    }
    taken.push(sentence);
    total = grown;
  }
  return { taken, stopped: false };
}

function sayText(tags, brief) {
  const say = sayTagText(tags);
  return say === null ? null : firstChars(say.trim(), brief ? SAY_LIMIT.brief : SAY_LIMIT.full);
}

// The speech text of a whole reply (the local commands' replies).
export function replySpeechText(text, brief) {
  const say = sayText(cutActionTags(typeof text === 'string' ? text : '').tags, brief);
  if (say !== null) return say;
  let lines = stripUnspeakable(text).split('\n');
  if (brief) lines = lines.filter((line) => !LIST_ITEM.test(line));
  const flat = plainWords(lines.map((line) => line.replace(NUMBERING, '')).join('\n'));
  if (!brief) return firstChars(flat, FULL_CAP.chars);
  return firstChars(takeSentences(splitSentences(flat), BRIEF_CAP).taken.join(' '), BRIEF_CAP.chars);
}

// A sentence cut into pieces of at most 220: at the last of the cut places (in their order of
// preference) past 40 % of a chunk, punctuation staying on the left; else at 220 (219 when 220
// would halve a character).
export function splitLong(sentence) {
  const pieces = [];
  let rest = sentence;
  while (rest.length > CHUNK_MAX) {
    let cut = null;
    for (const place of CUT_PLACES) {
      const keep = place.trimEnd().length;
      const at = rest.lastIndexOf(place, CHUNK_MAX - keep);
      if (at > CUT_FLOOR) {
        cut = { left: rest.slice(0, at + keep).trimEnd(), right: rest.slice(at + place.length) };
        break;
      }
    }
    if (!cut) {
      const at = cutPlace(rest, CHUNK_MAX);
      cut = { left: rest.slice(0, at), right: rest.slice(at) };
    }
    pieces.push(cut.left);
    rest = cut.right.trimStart();
  }
  if (rest !== '') pieces.push(rest);
  return pieces;
}

// Pieces packed into chunks: a chunk under 22 characters takes the next piece while the two
// joined stay within 220.
function pack(pieces) {
  const chunks = [];
  for (const piece of pieces) {
    const last = chunks.length - 1;
    if (last >= 0 && chunks[last].length < CHUNK_MIN && chunks[last].length + 1 + piece.length <= CHUNK_MAX) {
      chunks[last] += ' ' + piece;
    } else {
      chunks.push(piece);
    }
  }
  return chunks;
}

// Whether the character at `at` is the full stop of a line's leading list number ("2." of
// "2. Позвонить"): the marker is removed from the line, so it ends no sentence, and a prefix cut
// after it would speak the number in place of the item.
function closesListNumber(text, at) {
  if (text[at] !== '.') return false;
  return LIST_NUMBER.test(text.slice(text.lastIndexOf('\n', at - 1) + 1, at));
}

// Where the text so far ends in a digit and a full stop ("92." of "92.5" still streaming), the
// index of that point, which ends a sentence only once white space follows it; -1 otherwise.
function pointOfStreamingNumber(clean, settled) {
  const at = clean.length - 1;
  return clean[at] === '.' && /\d/.test(clean[at - 1] || '') && !/\s$/.test(settled) ? at : -1;
}

// While streaming, text that may still change how it reads is held back: an unterminated action
// tag, an open code fence and a table line still being written.
function settledPart(cut) {
  let text = cut.open ? cut.text.slice(0, cut.openAt) : cut.text;
  if ((text.match(/```/g) || []).length % 2 === 1) text = text.slice(0, text.lastIndexOf('```'));
  const lastBreak = text.lastIndexOf('\n');
  if (text.slice(lastBreak + 1).includes('|')) text = text.slice(0, lastBreak + 1);
  return text;
}

// The chunks of `text` (the answer so far) that come after the `sent` already spoken, and
// whether the cap was reached. Before the final call only complete sentences are spoken, and a
// short last chunk waits for more unless the cap was reached.
export function chunkStream(text, sent, { brief, final }) {
  const source = typeof text === 'string' ? text : '';
  const cut = cutActionTags(source);
  const say = sayText(cut.tags, brief);
  if (say !== null) {
    if (!final) return { chunks: [], maxReached: false };
    return { chunks: sent === 0 && say !== '' ? [say] : [], maxReached: true };
  }
  const settled = final ? source : settledPart(cut);
  const clean = stripUnspeakable(settled);
  if (clean === '') return { chunks: [], maxReached: false };
  let prefix = clean;
  if (!final) {
    const pending = pointOfStreamingNumber(clean, settled);
    let end = -1;
    for (const m of clean.matchAll(SENTENCE_END)) {
      if (!closesListNumber(clean, m.index) && m.index !== pending) end = m.index + 1;
    }
    if (end < 0) return { chunks: [], maxReached: false };
    prefix = clean.slice(0, end);
  }
  const sentences = prefix.split('\n').map((line) => plainWords(line.replace(LIST_MARKER, ''))).filter((l) => l !== '')
    .flatMap(splitSentences);
  const cap = brief ? BRIEF_CAP : FULL_CAP;
  const { taken, stopped } = takeSentences(sentences, cap);
  const maxReached = stopped || (brief && taken.length >= cap.sentences);
  const chunks = pack(taken.flatMap(splitLong));
  const last = chunks.length - 1;
  if (last >= 0 && !final && !maxReached && chunks[last].length < CHUNK_MIN) chunks.pop();
  return { chunks: chunks.slice(sent), maxReached };
}
