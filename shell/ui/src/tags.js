// Action tags inside a model's answer: JSON objects that begin {"do": "cmd" | "say" | "emotion" |
// "mail_draft" | "companion_task"}. They are cut out whole before the answer is shown or spoken;
// a tag whose closing brace never comes stays in the text as it is. Pure functions, one forward
// scan per call.

const TAG_KINDS = ['cmd', 'say', 'emotion', 'mail_draft', 'companion_task'];

function skipSpace(text, i) {
  while (i < text.length && (text[i] === ' ' || text[i] === '\t' || text[i] === '\n' || text[i] === '\r')) i++;
  return i;
}

// The kind of tag that opens at `start` (a "{"), or null.
function tagKindAt(text, start) {
  let i = skipSpace(text, start + 1);
  if (!text.startsWith('"do"', i)) return null;
  i = skipSpace(text, i + 4);
  if (text[i] !== ':') return null;
  i = skipSpace(text, i + 1);
  for (const kind of TAG_KINDS) {
    if (text.startsWith('"' + kind + '"', i)) return kind;
  }
  return null;
}

// Index just past the brace that closes the object opening at `start`, or -1 when it never
// closes. Braces inside string literals do not count; a backslash escapes the next character.
export function matchingBrace(text, start) {
  let depth = 0;
  let inString = false;
  for (let i = start; i < text.length; i++) {
    const ch = text[i];
    if (inString) {
      if (ch === '\\') i++;
      else if (ch === '"') inString = false;
      continue;
    }
    if (ch === '"') inString = true;
    else if (ch === '{') depth++;
    else if (ch === '}') {
      depth--;
      if (depth === 0) return i + 1;
    }
  }
  return -1;
}

// Returns { text, tags, open, openAt, openKind }: the text without its closed tags, the tags in
// order (each { kind, raw, value } with value the parsed object or null), and whether an
// unterminated tag was left in the text, with where it starts in `text` and its kind (-1 and
// null without one). Scanning stops at the first unterminated tag: everything after its
// opening brace may still belong to it, so it is kept as it came.
export function cutActionTags(input) {
  const text = typeof input === 'string' ? input : '';
  const tags = [];
  let out = '';
  let pos = 0;
  let open = false;
  let openAt = -1;
  let openKind = null;
  while (pos < text.length) {
    const brace = text.indexOf('{', pos);
    if (brace < 0) break;
    const kind = tagKindAt(text, brace);
    if (!kind) {
      out += text.slice(pos, brace + 1);
      pos = brace + 1;
      continue;
    }
    const end = matchingBrace(text, brace);
    if (end < 0) {
      open = true;
      openAt = out.length + (brace - pos);
      openKind = kind;
      break;
    }
    const raw = text.slice(brace, end);
    let value = null;
    try {
      value = JSON.parse(raw);
    } catch {
      value = null;
    }
    tags.push({ kind, raw, value });
    out += text.slice(pos, brace);
    pos = end;
  }
  return { text: out + text.slice(pos), tags, open, openAt, openKind };
}

// The texts of the {"do":"cmd","text":"…"} tags, in order.
export function commandTagTexts(tags) {
  return tags
    .filter((t) => t.kind === 'cmd' && t.value && typeof t.value.text === 'string' && t.value.text.trim() !== '')
    .map((t) => t.value.text);
}

// The text of the first {"do":"say","text":"…"} tag, or null.
export function sayTagText(tags) {
  const tag = tags.find((t) => t.kind === 'say' && t.value && typeof t.value.text === 'string');
  return tag ? tag.value.text : null;
}
