// Remote-image guard. Answers and files may carry images that point off the machine; loading
// one would tell a third party that (and when) the text was read. Only images embedded as data
// or served by the page's own origin may load. The guard works on two levels: markdown image
// syntax in text, and <img> elements anywhere in the document, including ones added later.

export const BLOCKED_ATTR = 'data-blocked-remote-img';
export const BLOCKED_ALT = 'Внешнее изображение заблокировано';
const NO_ALT = 'внешний URL';

// Browsers drop ASCII tab and newline anywhere in a URL and trim C0 controls and spaces from
// both ends before parsing, so "ht\ttp://x" and " //x" load remote images; normalise the same way.
function normaliseUrl(url) {
  let out = '';
  for (const ch of String(url)) {
    if (ch !== '\t' && ch !== '\n' && ch !== '\r') out += ch;
  }
  let start = 0;
  let end = out.length;
  while (start < end && out.charCodeAt(start) <= 0x20) start++;
  while (end > start && out.charCodeAt(end - 1) <= 0x20) end--;
  return out.slice(start, end);
}

// Remote: starts with two slashes (a backslash counts as a slash, as browsers read it on
// http pages) or names a scheme other than data.
export function isRemoteImageUrl(url) {
  if (url === null || url === undefined) return false;
  const text = normaliseUrl(url);
  if (/^[\\/]{2}/.test(text)) return true;
  const scheme = /^([A-Za-z][A-Za-z0-9+.-]*):/.exec(text);
  if (!scheme) return false;
  return scheme[1].toLowerCase() !== 'data';
}

// The URL of a markdown image target "(url)", "(url "title")" or "(<url> "title")".
function markdownTarget(inner) {
  const text = inner.trim();
  if (text.startsWith('<')) {
    const close = text.indexOf('>');
    return close < 0 ? text.slice(1) : text.slice(1, close);
  }
  let end = 0;
  while (end < text.length && !/\s/.test(text[end])) end++;
  return text.slice(0, end);
}

// Replaces every markdown image with a remote URL by "[изображение заблокировано: {alt}]".
// One forward scan: each search starts where the last one ended, so the work stays linear.
export function stripRemoteMarkdownImages(text) {
  if (typeof text !== 'string' || !text.includes('![')) return text;
  let out = '';
  let pos = 0;
  while (pos < text.length) {
    const open = text.indexOf('![', pos);
    if (open < 0) break;
    const mid = text.indexOf('](', open + 2);
    if (mid < 0) break;
    const close = text.indexOf(')', mid + 2);
    if (close < 0) break;
    const alt = text.slice(open + 2, mid);
    // "![a" followed later by another "![" before "](": the image starts at the later one.
    const nested = alt.lastIndexOf('![');
    const start = nested >= 0 ? open + 2 + nested : open;
    const altText = nested >= 0 ? alt.slice(nested + 2) : alt;
    const url = markdownTarget(text.slice(mid + 2, close));
    out += text.slice(pos, start);
    if (isRemoteImageUrl(url)) {
      const label = altText.trim() === '' ? NO_ALT : altText.trim();
      out += '[изображение заблокировано: ' + label + ']';
    } else {
      out += text.slice(start, close + 1);
    }
    pos = close + 1;
  }
  return out + text.slice(pos);
}

// The URLs of a srcset: comma-separated candidates, each a URL and an optional descriptor.
export function srcsetUrls(srcset) {
  if (typeof srcset !== 'string') return [];
  return srcset
    .split(',')
    .map((candidate) => candidate.trim().split(/\s+/)[0])
    .filter((url) => url !== undefined && url !== '');
}

function isImg(node) {
  return Boolean(node) && node.nodeType === 1 && String(node.tagName).toUpperCase() === 'IMG';
}

// Blocks one image element; true when it was blocked.
export function scrubImage(img) {
  const src = img.getAttribute('src');
  const srcset = img.getAttribute('srcset');
  const remote = isRemoteImageUrl(src) || srcsetUrls(srcset).some(isRemoteImageUrl);
  if (!remote) return false;
  img.removeAttribute('src');
  img.removeAttribute('srcset');
  img.setAttribute(BLOCKED_ATTR, '1');
  const alt = img.getAttribute('alt');
  if (alt === null || alt.trim() === '') img.setAttribute('alt', BLOCKED_ALT);
  return true;
}

// Scrubs root itself when it is an image, and every image below it; returns how many were blocked.
export function scrubElementImages(root) {
  if (!root) return 0;
  let count = 0;
  if (isImg(root)) count += scrubImage(root) ? 1 : 0;
  if (typeof root.querySelectorAll === 'function') {
    for (const img of root.querySelectorAll('img')) count += scrubImage(img) ? 1 : 0;
  }
  return count;
}

// Scrubs the document now and keeps scrubbing: added nodes and src/srcset changes. Installing
// twice keeps one observer.
export function installImageGuard(doc, MutationObserverImpl) {
  if (!doc || doc.__tolvaImgGuard) return doc && doc.__tolvaImgGuard;
  const observer = new MutationObserverImpl((records) => {
    for (const record of records) {
      if (record.type === 'attributes') {
        if (isImg(record.target)) scrubImage(record.target);
        continue;
      }
      for (const node of record.addedNodes) scrubElementImages(node);
    }
  });
  observer.observe(doc, { childList: true, subtree: true, attributes: true, attributeFilter: ['src', 'srcset'] });
  scrubElementImages(doc.documentElement || doc);
  doc.__tolvaImgGuard = observer;
  return observer;
}
