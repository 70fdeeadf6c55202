// The popup slot: one menu at a time (persona, model, options, topics, quota), placed under the
// button that opened it, closed by a click elsewhere or by Escape. Menu contents come from
// builders that features register; every text goes in through textContent. An opened menu takes
// the keyboard focus and gives it back when it closes.

export function createPopups({ win, doc }) {
  const slot = doc.getElementById('popSlot');
  const builders = new Map();
  let open = null;

  function register(kind, build) {
    builders.set(kind, build);
  }

  // A menu that had the keys gives them back to where they were when it opened; one closed by a
  // click elsewhere (`restore` false) leaves them to that click.
  function close({ restore = true } = {}) {
    if (!open) return false;
    const { el, returnTo } = open;
    const hadFocus = el.contains(doc.activeElement);
    el.remove();
    open = null;
    if (restore && hadFocus && returnTo && returnTo !== doc.body && returnTo.isConnected) returnTo.focus();
    return true;
  }

  function place(el, anchor) {
    const box = anchor ? anchor.getBoundingClientRect() : { left: 12, right: 12, top: 40, bottom: 40 };
    const width = el.offsetWidth;
    const height = el.offsetHeight;
    const vw = win.innerWidth;
    const vh = win.innerHeight;
    let left = Math.min(box.left, vw - width - 8);
    left = Math.max(8, left);
    let top = box.bottom + 6;
    if (top + height > vh - 8) top = Math.max(8, box.top - height - 6);
    el.style.setProperty('left', left + 'px');
    el.style.setProperty('top', top + 'px');
  }

  // Opens the menu of `kind` under `anchor`, or closes it when it is already open.
  function toggle(kind, anchor) {
    if (open && open.kind === kind) return close();
    const returnTo = open && open.el.contains(doc.activeElement) ? open.returnTo : doc.activeElement;
    close({ restore: false });
    const el = doc.createElement('div');
    el.className = 'tolva-pop';
    el.setAttribute('data-pop', kind);
    const menu = doc.createElement('div');
    menu.className = 'el-menu';
    el.appendChild(menu);
    const build = builders.get(kind);
    if (build) build(menu, { close });
    slot.appendChild(el);
    place(el, anchor);
    // The menu takes the keys at once: its search field, else the current choice, else the
    // first one, so a menu opened from the keyboard is used from the keyboard.
    const first = el.querySelector('[data-autofocus]') || el.querySelector('button[aria-current="true"]') || el.querySelector('button, input');
    if (first) first.focus();
    open = { kind, el, anchor, returnTo };
    return true;
  }

  function current() {
    return open ? open.kind : null;
  }

  doc.addEventListener('pointerdown', (ev) => {
    if (!open) return;
    if (open.el.contains(ev.target) || (open.anchor && open.anchor.contains(ev.target))) return;
    close({ restore: false });
  });

  return { register, toggle, close, current };
}

// Helpers for menu builders.
export function menuHead(doc, text) {
  const el = doc.createElement('div');
  el.className = 'head';
  el.textContent = text;
  return el;
}

export function menuItem(doc, text, onPick, current = false) {
  const el = doc.createElement('button');
  el.type = 'button';
  el.className = 'item';
  el.textContent = text;
  if (current) el.setAttribute('aria-current', 'true');
  el.addEventListener('click', onPick);
  return el;
}

// A plain button: class, text, optional attributes ({ name: value }) and a click handler.
export function button(doc, className, text, onClick, attrs = {}) {
  const el = doc.createElement('button');
  el.type = 'button';
  el.className = className;
  el.textContent = text;
  for (const [name, value] of Object.entries(attrs)) el.setAttribute(name, value);
  if (onClick) el.addEventListener('click', onClick);
  return el;
}
