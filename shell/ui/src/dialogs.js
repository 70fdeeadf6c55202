// The four modal dialogs of the main page. Each is an .el-scrim holding an .el-dlg card; it
// closes with its close buttons, a click on the dimmed background, or Escape. Closing the
// first-run dialog in any of these ways counts as completing or skipping it. onOpen(name, section)
// lets the dialog's contents prepare themselves each time it opens.

const ESCAPE_ORDER = ['docs', 'summon', 'onboarding', 'settings'];
const IDS = { settings: 'dlgSettings', onboarding: 'dlgOnboarding', docs: 'dlgDocs', summon: 'dlgSummon' };

export function createDialogs({ doc, onOpen, onClose }) {
  const el = (name) => doc.getElementById(IDS[name]);

  function isOpen(name) {
    const node = el(name);
    return Boolean(node) && !node.hidden;
  }

  function open(name, section) {
    const node = el(name);
    if (!node) return;
    if (section) node.setAttribute('data-section', section);
    node.hidden = false;
    if (onOpen) onOpen(name, section);
  }

  function close(name) {
    const node = el(name);
    if (!node || node.hidden) return false;
    node.hidden = true;
    if (onClose) onClose(name);
    return true;
  }

  // Escape: the first open dialog in the fixed order.
  function closeTop() {
    for (const name of ESCAPE_ORDER) {
      if (isOpen(name)) return close(name);
    }
    return false;
  }

  for (const name of Object.keys(IDS)) {
    const node = el(name);
    if (!node) continue;
    node.addEventListener('click', (ev) => {
      if (ev.target === node || (ev.target.closest && ev.target.closest('[data-close]'))) close(name);
    });
  }

  const anyOpen = () => Object.keys(IDS).some(isOpen);

  return { open, close, closeTop, isOpen, anyOpen };
}
