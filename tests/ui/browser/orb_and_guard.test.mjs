// The orb renderer (WebGL, its 2-D fallback, stillness with reduced motion, theme repaint) on
// the showcase page, and the remote-image guard on live documents.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sharedBrowser, screenshotPath } from '../harness.mjs';

const GUARD_PAGE = `<!doctype html><html><head><script src="/orb.js"></script></head><body>
<img id="parsed" src="http://127.0.0.1:9/pixel.png" alt="">
<img id="local" src="data:image/gif;base64,R0lGODlhAQABAAAAACw=">
</body></html>`;

const site = sharedBrowser({ webgl: true, serve: {
    routes: { '/guard.html': (req, res) => { res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }); res.end(GUARD_PAGE); } },
  } });

const NO_WEBGL = () => {
  const real = HTMLCanvasElement.prototype.getContext;
  window.__webglAsked = 0;
  HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
    if (/webgl/i.test(kind)) {
      window.__webglAsked++;
      return null;
    }
    return real.call(this, kind, ...rest);
  };
};

// Alpha and colour of the live orb along its horizontal axis, at distances from the centre
// given in the orb's logical pixels.
const showOrb = (page) => page.evaluate(() => new Promise((resolve) => {
  document.getElementById('labOrb').scrollIntoView({ block: 'center' });
  requestAnimationFrame(() => requestAnimationFrame(resolve));
}));

const sampleOrb = (page, radii) => page.evaluate((rs) => {
  const canvas = document.getElementById('labOrb');
  const ctx = canvas.getContext('2d');
  const s = canvas.width / 240;
  const cy = Math.floor(canvas.height / 2);
  const cx = Math.floor(canvas.width / 2);
  return rs.map((r) => {
    const d = ctx.getImageData(Math.min(canvas.width - 1, Math.round(cx + r * s)), cy, 1, 1).data;
    return { a: d[3], rgb: [d[0], d[1], d[2]] };
  });
}, radii);

const orbPixels = (page, id) => page.evaluate((canvasId) => {
  const canvas = document.getElementById(canvasId);
  return Array.from(canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data).join(',');
}, id);

const frames = (page, n) => page.evaluate((count) => new Promise((resolve) => {
  let left = count;
  const step = () => (--left <= 0 ? resolve() : requestAnimationFrame(step));
  requestAnimationFrame(step);
}), n);

test('without WebGL the orb is a thin stroked circle of radius 52 in the text colour', async () => {
  const { page, context, problems } = await site.open(site.origin + '/lab.html', { init: NO_WEBGL });
  assert.ok(await page.evaluate(() => window.__webglAsked) > 0);
  await showOrb(page);
  const [centre, inside, ring, outside] = await sampleOrb(page, [0, 40, 52, 66]);
  assert.deepEqual([centre.a, inside.a, outside.a], [0, 0, 0]);
  assert.ok(ring.a > 200, `ring alpha ${ring.a}`);
  assert.deepEqual(ring.rgb, [255, 255, 255]);
  await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
  await frames(page, 2);
  const [, , lightRing] = await sampleOrb(page, [0, 40, 52]);
  assert.deepEqual(lightRing.rgb, [15, 16, 22]);
  assert.deepEqual(problems.errors, []);
  await context.close();
});

test('with WebGL the orb glows around its outline and the grids paint every state', async () => {
  const { page, context, problems } = await site.open(site.origin + '/lab.html');
  const webgl = await page.evaluate(() => Boolean(document.createElement('canvas').getContext('webgl')));
  assert.equal(webgl, true, 'this Chromium has WebGL through SwiftShader');
  await showOrb(page);
  await frames(page, 3);
  const [centre, ring, halo, far] = await sampleOrb(page, [0, 52, 62, 118]);
  assert.ok(ring.a > halo.a && halo.a > far.a && ring.a > centre.a, JSON.stringify({ centre, ring, halo, far }));
  assert.ok(ring.a > 150);
  assert.ok(halo.a > 10, 'a glow, not the plain outline of the fallback');
  assert.deepEqual(problems.console.filter((m) => m.includes('orb shader')), []);
  assert.deepEqual(await page.evaluate(() => window.__violations), [], 'the showcase page keeps the hashed policy too');
  const painted = await page.evaluate(() => [...document.querySelectorAll('#labGridDark canvas, #labGridLight canvas')].map((c) => {
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 3; i < d.length; i += 16) if (d[i] > 5) n++;
    return n > 0;
  }));
  assert.deepEqual(painted, new Array(14).fill(true));
  const shot = screenshotPath('chromium-lab.png');
  if (shot) await page.locator('#s4').screenshot({ path: shot });
  assert.deepEqual(problems.errors, []);
  await context.close();
});

test('the orb animates, and stays on one still frame with reduced motion or data-still', async (t) => {
  const cases = [
    { name: 'animated', reducedMotion: 'no-preference', still: false, changes: true },
    { name: 'reduced motion', reducedMotion: 'reduce', still: false, changes: false },
    { name: 'data-still', reducedMotion: 'no-preference', still: true, changes: false },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { page, context } = await site.open(site.origin + '/lab.html', { reducedMotion: c.reducedMotion });
      await page.evaluate((still) => {
        const canvas = document.getElementById('labOrb');
        if (still) canvas.setAttribute('data-still', '');
        window.TolvaOrb.set(canvas, { state: 'do' });
      }, c.still);
      await showOrb(page);
      await frames(page, 2);
      const first = await orbPixels(page, 'labOrb');
      await frames(page, 20);
      const second = await orbPixels(page, 'labOrb');
      assert.equal(first !== second, c.changes);
      await context.close();
    });
  }
});

test('remote images are blocked when parsed, inserted later or pointed elsewhere later', async () => {
  const { page, context } = await site.open(site.origin + '/guard.html');
  const facts = await page.evaluate(async () => {
    const flow = document.body;
    const later = document.createElement('div');
    later.innerHTML = '<img id="late" src="https://example.com/a.png" alt="схема"><img id="set" srcset="a.png 1x, //cdn.example/b.png 2x">';
    flow.appendChild(later);
    const swapped = document.getElementById('local');
    const kept = document.createElement('img');
    kept.id = 'kept';
    kept.src = 'data:image/gif;base64,R0lGODlhAQABAAAAACw=';
    flow.appendChild(kept);
    await new Promise((r) => setTimeout(r, 0));
    swapped.setAttribute('src', 'http://127.0.0.1:9/swapped.png');
    await new Promise((r) => setTimeout(r, 0));
    const state = (id) => {
      const el = document.getElementById(id);
      return [el.getAttribute('src'), el.getAttribute('srcset'), el.getAttribute('data-blocked-remote-img'), el.getAttribute('alt')];
    };
    return {
      parsed: state('parsed'), late: state('late'), set: state('set'), swapped: state('local'), kept: state('kept'),
      counted: window.TolvaImgGuard.scrubElementImages(document),
    };
  });
  const blocked = 'Внешнее изображение заблокировано';
  assert.deepEqual(facts.parsed, [null, null, '1', blocked]);
  assert.deepEqual(facts.late, [null, null, '1', 'схема']);
  assert.deepEqual(facts.set, [null, null, '1', blocked]);
  assert.deepEqual(facts.swapped, [null, null, '1', blocked]);
  assert.deepEqual(facts.kept, ['data:image/gif;base64,R0lGODlhAQABAAAAACw=', null, null, null]);
  assert.equal(facts.counted, 0, 'nothing left to block');
  await context.close();
});
