// A small element builder for the dialogs: a tag, its properties and its children. Text goes in
// as text nodes and `text` as textContent, so outside text never becomes markup.

const PROPERTIES = new Set(['hidden', 'disabled', 'checked', 'value', 'type', 'placeholder', 'title', 'rows', 'readOnly']);

// props: cls (class names), text, on ({ event: handler }), the properties above, and any other
// key as an attribute (skipped when null or undefined).
export function builder(doc) {
  return function h(tag, props = {}, ...children) {
    const el = doc.createElement(tag);
    for (const [key, value] of Object.entries(props || {})) {
      if (value === undefined || value === null) continue;
      if (key === 'cls') el.className = value;
      else if (key === 'text') el.textContent = String(value);
      else if (key === 'on') for (const [name, handler] of Object.entries(value)) el.addEventListener(name, handler);
      else if (PROPERTIES.has(key)) el[key] = value;
      else el.setAttribute(key, String(value));
    }
    for (const child of children.flat()) {
      if (child === null || child === undefined || child === false) continue;
      el.append(typeof child === 'string' ? doc.createTextNode(child) : child);
    }
    return el;
  };
}

// A pill's text and tone (ok, warn, bad, amber or none).
export function paintPill(el, { text, tone }) {
  if (!el) return;
  el.textContent = text;
  el.className = 'el-pill' + (tone ? ' ' + tone : '');
}

// Puts what a display shows into a form field: the text of a field, the state of a check box. A
// `live` display, one the program sends on its own while the user may be editing, leaves a field
// the user has changed since the last fill as it is, so an edit is not undone before it is saved.
export function fillField(el, value, { live = false } = {}) {
  const box = el.type === 'checkbox';
  const now = () => (box ? String(el.checked) : el.value);
  if (live && el.dataset.filled !== undefined && now() !== el.dataset.filled) return;
  if (box) el.checked = Boolean(value);
  else el.value = String(value);
  el.dataset.filled = now();
}

// Runs `work` (it returns a promise) with `button` disabled until the promise settles, so a
// second click meanwhile sends nothing twice. `enabledAfter` says whether the button is enabled
// again once the work ended (a send that used up what it sent leaves it disabled).
export function whileDisabled(button, work, enabledAfter = () => true) {
  if (button.disabled) return Promise.resolve();
  button.disabled = true;
  return Promise.resolve().then(work).finally(() => { button.disabled = !enabledAfter(); });
}

// Marks the one button of a group whose data attribute equals `value`.
export function markChoice(container, attr, value) {
  if (!container) return;
  for (const btn of container.querySelectorAll('[' + attr + ']')) {
    btn.setAttribute('aria-pressed', String(btn.getAttribute(attr) === String(value)));
  }
}
