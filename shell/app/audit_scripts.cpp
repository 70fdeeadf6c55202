// The audit's page scripts.
#include "app/audit_scripts.h"

namespace tolva::shell {

namespace {

constexpr std::string_view kPrepare = R"JS(
if (!Array.isArray(window.__tolvaWkErrors)) window.__tolvaWkErrors = [];
document.documentElement.classList.add('wk-audit');
for (const key of ['tv.swap', 'tv.compact', 'tolva-core-pos', 'tolva-core-off', 'tolva-core-w']) {
  try { window.localStorage.removeItem(key); } catch (e) {}
}
if (typeof window.setCorePos === 'function') window.setCorePos('right', false);
if (!window.__tolvaWkErrBound) {
  window.__tolvaWkErrBound = true;
  window.addEventListener('error', (event) => {
    window.__tolvaWkErrors.push(String(event.message || event.type));
  });
  window.addEventListener('unhandledrejection', (event) => {
    window.__tolvaWkErrors.push('rejection:' + String(event.reason));
  });
}
if (document.fonts && document.fonts.ready) await document.fonts.ready;
return true;
)JS";

// The measurements; CUSTOM stands for the case's checks body.
constexpr std::string_view kChecksHead = R"JS(
try { if (document.fonts && document.fonts.ready) await document.fonts.ready; } catch (e) {}
try { if (window.TolvaOrb && typeof window.TolvaOrb.refresh === 'function') window.TolvaOrb.refresh(); } catch (e) {}
const custom = await (async () => {
)JS";

constexpr std::string_view kChecksTail = R"JS(
})();
const root = document.documentElement;
const displayed = (el) => {
  const style = getComputedStyle(el);
  if (style.display === 'none' || style.visibility === 'hidden') return false;
  const box = el.getBoundingClientRect();
  return !(box.width === 0 && box.height === 0);
};
const hasText = (el) => Array.from(el.childNodes).some((n) => n.nodeType === 3 && n.textContent.trim() !== '');
const containerOverflows = [];
for (const selector of ['.tolva-bar', '.tolva-talk', '.tolva-core', '.tolva-statusbar', '.tolva-pop', '.el-dlg']) {
  const el = document.querySelector(selector);
  if (!el) continue;
  const box = el.getBoundingClientRect();
  if (box.width === 0 || box.height === 0) continue;
  if (el.scrollWidth > el.clientWidth + 1) {
    containerOverflows.push({ container: selector, scrollW: el.scrollWidth, clientW: el.clientWidth });
  }
}
const sizes = new Set();
const weights = new Set();
let sub12Count = 0;
for (const el of document.body ? document.body.querySelectorAll('*') : []) {
  if (!displayed(el) || !hasText(el)) continue;
  const style = getComputedStyle(el);
  weights.add(String(style.fontWeight));
  const size = parseFloat(style.fontSize);
  if (Number.isNaN(size)) continue;
  sizes.add(Math.round(size * 10) / 10);
  if (size < 11.9) sub12Count += 1;
}
const orbs = [];
for (const canvas of document.querySelectorAll('canvas.tolva-orb, canvas#tolva')) {
  const box = canvas.getBoundingClientRect();
  const w = Math.round(box.width);
  const h = Math.round(box.height);
  let nonZeroPixels = 0;
  try {
    const context = canvas.getContext('2d');
    const cw = Math.min(canvas.width, 240);
    const ch = Math.min(canvas.height, 156);
    if (context && cw > 0 && ch > 0) {
      const data = context.getImageData(0, 0, cw, ch).data;
      for (let i = 3; i < data.length; i += 16) if (data[i] > 5) nonZeroPixels += 1;
    }
  } catch (e) {
    nonZeroPixels = 0;
  }
  orbs.push({ id: canvas.id || '', w, h, ratio: h ? Math.round((w / h) * 100) / 100 : 0, nonZeroPixels });
}
return {
  ua: navigator.userAgent,
  innerWidth: window.innerWidth,
  innerHeight: window.innerHeight,
  clientWidth: root.clientWidth,
  scrollWidth: root.scrollWidth,
  docOverflow: root.scrollWidth > root.clientWidth + 1,
  containerOverflows,
  bodyFont: document.body ? getComputedStyle(document.body).fontFamily : '',
  onestLoaded: !!(document.fonts && document.fonts.check && document.fonts.check('300 13px Onest')),
  fontSizes: Array.from(sizes).sort((a, b) => a - b),
  fontWeights: Array.from(weights).sort(),
  sub12Count,
  orbs,
  errors: Array.isArray(window.__tolvaWkErrors) ? window.__tolvaWkErrors : [],
  custom,
};
)JS";

}  // namespace

std::string_view audit_prepare_body() { return kPrepare; }

std::string audit_setup_body(std::string_view setup_js) {
  std::string body = "window.__tolvaWkErrors = [];\n";
  body.append(setup_js);
  body.append("\n;return { ok: true };");
  return body;
}

std::string audit_checks_body(const std::optional<std::string>& checks_js) {
  std::string body(kChecksHead);
  body.append(checks_js.value_or("return {};"));
  body.append(kChecksTail);
  return body;
}

std::string audit_eval_script(uint64_t seq, std::string_view body) {
  std::string script = "(async () => {\nlet result;\ntry {\nresult = await (async () => {\n";
  script.append(body);
  script.append(R"JS(
})();
} catch (error) {
  result = { __evalError: error && error.stack ? String(error.stack) : String(error) };
}
let payload;
try {
  payload = JSON.stringify(result === undefined ? null : result);
} catch (error) {
  payload = JSON.stringify({ __evalError: String(error) });
}
if (payload === undefined) payload = 'null';
const handlers = window.webkit && window.webkit.messageHandlers;
if (handlers && handlers.tolva) {
  Promise.resolve(handlers.tolva.postMessage({ cmd: 'tolva_wkwebview_audit_step', args: { seq: )JS");
  script.append(std::to_string(seq));
  script.append(R"JS(, payload } })).catch(() => {});
}
})();)JS");
  return script;
}

}  // namespace tolva::shell
