// What the program's web-view audit measures, measured here the same way at the window's
// minimum, default and a large size: no overflow of the page or its regions, the type scale's
// sizes and two weights only, nothing under 12 px.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sharedBrowser } from '../harness.mjs';

const site = sharedBrowser({ webgl: false });

const MEASURE = () => {
  const containers = ['.tolva-bar', '.tolva-talk', '.tolva-core', '.tolva-statusbar', '.tolva-pop', '.el-dlg'];
  const overflows = [];
  for (const sel of containers) {
    const el = document.querySelector(sel);
    if (!el) continue;
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    if (el.scrollWidth > el.clientWidth + 1) overflows.push(sel);
  }
  const sizes = new Set();
  const weights = new Set();
  let sub12 = 0;
  for (const el of document.body.querySelectorAll('*')) {
    const cs = getComputedStyle(el);
    const r = el.getBoundingClientRect();
    if (cs.display === 'none' || cs.visibility === 'hidden' || (r.width === 0 && r.height === 0)) continue;
    const text = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== '');
    if (!text) continue;
    const size = parseFloat(cs.fontSize);
    sizes.add(Math.round(size * 10) / 10);
    weights.add(cs.fontWeight);
    if (size < 11.9) sub12++;
  }
  const de = document.documentElement;
  return {
    docOverflow: de.scrollWidth > de.clientWidth + 1,
    overflows,
    sizes: [...sizes].sort((a, b) => a - b),
    weights: [...weights].sort(),
    sub12,
  };
};

test('regions fit and type stays on the scale at the window sizes the audit uses', async (t) => {
  const cases = [
    { name: 'minimum 360 × 480', viewport: { width: 360, height: 480 } },
    { name: 'default 1040 × 740', viewport: { width: 1040, height: 740 } },
    { name: 'large 1600 × 1000', viewport: { width: 1600, height: 1000 } },
    { name: 'portrait 700 × 1000', viewport: { width: 700, height: 1000 } },
  ];
  for (const c of cases) {
    for (const query of ['?onb=0', '?onb=0&st=1', '?onb=1']) {
      await t.test(`${c.name} ${query}`, async () => {
        const { page, context } = await site.open(site.origin + '/index.html' + query, { viewport: c.viewport });
        await page.evaluate(async () => {
          document.documentElement.classList.add('wk-audit');
          await document.fonts.ready;
        });
        const m = await page.evaluate(MEASURE);
        assert.equal(m.docOverflow, false);
        assert.deepEqual(m.overflows, []);
        assert.equal(m.sub12, 0);
        assert.ok(m.weights.every((w) => w === '300' || w === '400'), m.weights.join(','));
        assert.ok(m.sizes.every((s) => [12, 13, 14, 24, 28].includes(s)), m.sizes.join(','));
        await context.close();
      });
    }
  }
});
