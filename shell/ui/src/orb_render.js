// The orb renderer. One hidden WebGL canvas draws the glowing outline with one fragment shader;
// each visible orb canvas gets its frame copied in through its own 2-D context. Without WebGL a
// plain circle is stroked instead. Runs on the page's main thread only.

import {
  ORB_WIDTH, ORB_HEIGHT, ORB_RADIUS, STATES, EMOTIONS, stateId, emotionId, crossFade,
  emotionWeight, emotionOver, orbBrightness, orbCanvasHeight, pixelRatio,
} from './orb_model.js';

const VERTEX_SHADER = `
attribute vec2 a_pos;
void main() { gl_Position = vec4(a_pos, 0.0, 1.0); }
`;

// Distances are in logical pixels around the orb's centre, y pointing up.
const FRAGMENT_SHADER = `
precision highp float;
uniform vec2 u_res;
uniform float u_scale;
uniform float u_time;
uniform float u_stateA;
uniform float u_stateB;
uniform float u_mix;
uniform float u_emo;
uniform float u_emoW;
uniform float u_lvl;
uniform float u_outLvl;
uniform float u_wave;
uniform float u_errT;
uniform float u_bright;
uniform vec3 u_color;

const float R = ${ORB_RADIUS.toFixed(1)};
const float TAU = 6.2831853;

float hash(float n) { return fract(sin(n * 127.1) * 43758.5453); }

float ring(vec2 p, float r) { return abs(length(p) - r); }

float segment(vec2 p, vec2 a, vec2 b) {
  vec2 pa = p - a, ba = b - a;
  float h = clamp(dot(pa, ba) / dot(ba, ba), 0.0, 1.0);
  return length(pa - ba * h);
}

// Radius of the ring-like shapes (listen, think) at angle a.
float ringRadius(float s, float a, float t) {
  if (s < 1.5) {
    float lv = clamp(u_lvl, 0.0, 1.0);
    return R * (0.92 + 0.22 * lv) + (1.5 + 7.0 * lv) * (0.5 * sin(3.0 * a + t * 2.1) + 0.3 * sin(5.0 * a - t * 2.9)
        + 0.2 * sin(7.0 * a + t * 3.7) + 0.15 * sin(9.0 * a - t * 4.3));
  }
  return R + 4.0 * sin(3.0 * a + t * 0.7) + 3.0 * sin(2.0 * a - t * 0.45);
}

// Distance to a gently varying polar curve r(a), corrected by its slope.
float polar(float s, vec2 p, float t) {
  float a = atan(p.y, p.x);
  float len = max(length(p), 1.0);
  float r = ringRadius(s, a, t);
  float slope = (ringRadius(s, a + 0.01, t) - ringRadius(s, a - 0.01, t)) / (0.02 * len);
  return abs(len - r) / sqrt(1.0 + slope * slope);
}

float box(vec2 p, vec2 b) {
  vec2 d = abs(p) - b;
  return length(max(d, 0.0)) + min(max(d.x, d.y), 0.0);
}

// Outline of a six-toothed gear turning slowly: a disc joined with one tooth per sector.
float gear(vec2 p, float t) {
  float sector = TAU / 6.0;
  float a = mod(atan(p.y, p.x) + t * 0.6, sector) - 0.5 * sector;
  vec2 q = length(p) * vec2(cos(a), sin(a));
  float body = length(p) - (R - 3.0);
  float tooth = box(q - vec2(R + 1.0, 0.0), vec2(6.0, 8.0)) - 2.0;
  return abs(min(body, tooth));
}

float shape(float s, vec2 p, float t) {
  float a = atan(p.y, p.x);
  if (s < 0.5) {
    float b = sin(TAU * t / 16.0);
    vec2 q = p / vec2(R * (1.0 + 0.035 * b), R * (0.9 - 0.03 * b));
    return abs(length(q) - 1.0) * R * 0.9;
  }
  if (s < 2.5) return polar(s, p, t);
  if (s < 3.5) return gear(p, t);
  if (s < 4.5) {
    float reach = 1.6 * R;
    float level = clamp(max(u_outLvl, u_wave), 0.0, 1.0);
    float x = clamp(p.x, -reach, reach);
    float env = 1.0 - pow(abs(x) / reach, 2.0);
    float y = (4.0 + 22.0 * level) * env * sin(x * 0.11 - t * 6.0) * (0.7 + 0.3 * sin(x * 0.037 + t * 2.0));
    float d = abs(p.y - y);
    if (abs(p.x) > reach) d = length(vec2(abs(p.x) - reach, p.y));
    return d;
  }
  if (s < 5.5) {
    float band = floor(p.y / 11.0);
    float calm = exp(-u_errT * 1.4);
    float shift = (hash(band + floor(t * 18.0)) - 0.5) * 26.0 * calm;
    return ring(vec2(p.x + shift, p.y), R);
  }
  float r = R * (1.0 + 0.03 * sin(TAU * t / 6.0));
  float gap = 0.42;
  float bottom = -1.5707963;
  float da = abs(mod(a - bottom + 3.1415926, TAU) - 3.1415926);
  if (da < gap) {
    vec2 e1 = r * vec2(cos(bottom - gap), sin(bottom - gap));
    vec2 e2 = r * vec2(cos(bottom + gap), sin(bottom + gap));
    return min(length(p - e1), length(p - e2));
  }
  return ring(p, r);
}

vec2 gesture(vec2 p) {
  float w = u_emoW;
  if (u_emo > 0.5 && u_emo < 1.5) {
    p.y -= w * 9.0 * max(0.0, -p.y / R) * (1.0 - pow(clamp(p.x / R, -1.0, 1.0), 2.0));
  } else if (u_emo > 1.5 && u_emo < 2.5) {
    p.y += w * 9.0 * max(0.0, p.y / R) * (1.0 - pow(clamp(p.x / R, -1.0, 1.0), 2.0));
  } else if (u_emo > 2.5) {
    p /= 1.0 + 0.14 * w;
  }
  return p;
}

void main() {
  vec2 p = (gl_FragCoord.xy - 0.5 * u_res) / u_scale;
  p = gesture(p);
  float d = mix(shape(u_stateA, p, u_time), shape(u_stateB, p, u_time), u_mix);
  float glow = exp(-d * d / 3.2) + 0.45 * exp(-d / 6.0);
  float alpha = clamp(glow * u_bright, 0.0, 1.0);
  gl_FragColor = vec4(u_color * alpha, alpha);
}
`;

function parseColor(text) {
  const m = /rgba?\(\s*([\d.]+)[,\s]+([\d.]+)[,\s]+([\d.]+)/.exec(text || '');
  if (!m) return [1, 1, 1];
  return [Number(m[1]) / 255, Number(m[2]) / 255, Number(m[3]) / 255];
}

function compile(gl, type, source) {
  const shader = gl.createShader(type);
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
    // A driver that refuses the shader leaves the page on the plain outline; say why once.
    if (typeof console !== 'undefined') console.warn('orb shader: ' + gl.getShaderInfoLog(shader));
    return null;
  }
  return shader;
}

// The WebGL side, or null when the page has no usable WebGL.
function createGlRenderer(doc) {
  let canvas;
  let gl = null;
  try {
    canvas = doc.createElement('canvas');
    const options = { premultipliedAlpha: true, preserveDrawingBuffer: true, antialias: false };
    gl = canvas.getContext('webgl', options) || canvas.getContext('experimental-webgl', options);
  } catch {
    gl = null;
  }
  if (!gl) return null;
  const vs = compile(gl, gl.VERTEX_SHADER, VERTEX_SHADER);
  const fs = compile(gl, gl.FRAGMENT_SHADER, FRAGMENT_SHADER);
  if (!vs || !fs) return null;
  const program = gl.createProgram();
  gl.attachShader(program, vs);
  gl.attachShader(program, fs);
  gl.linkProgram(program);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) return null;
  gl.useProgram(program);
  const buffer = gl.createBuffer();
  gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
  const pos = gl.getAttribLocation(program, 'a_pos');
  gl.enableVertexAttribArray(pos);
  gl.vertexAttribPointer(pos, 2, gl.FLOAT, false, 0, 0);
  const names = ['u_res', 'u_scale', 'u_time', 'u_stateA', 'u_stateB', 'u_mix', 'u_emo', 'u_emoW', 'u_lvl',
    'u_outLvl', 'u_wave', 'u_errT', 'u_bright', 'u_color'];
  const loc = Object.fromEntries(names.map((n) => [n, gl.getUniformLocation(program, n)]));

  return {
    canvas,
    draw(scale, u) {
      const w = Math.round(ORB_WIDTH * scale);
      const h = Math.round(ORB_HEIGHT * scale);
      if (canvas.width !== w || canvas.height !== h) {
        canvas.width = w;
        canvas.height = h;
      }
      gl.viewport(0, 0, w, h);
      gl.clearColor(0, 0, 0, 0);
      gl.clear(gl.COLOR_BUFFER_BIT);
      gl.uniform2f(loc.u_res, w, h);
      gl.uniform1f(loc.u_scale, scale);
      gl.uniform1f(loc.u_time, u.time);
      gl.uniform1f(loc.u_stateA, u.stateA);
      gl.uniform1f(loc.u_stateB, u.stateB);
      gl.uniform1f(loc.u_mix, u.mix);
      gl.uniform1f(loc.u_emo, u.emo);
      gl.uniform1f(loc.u_emoW, u.emoW);
      gl.uniform1f(loc.u_lvl, u.lvl);
      gl.uniform1f(loc.u_outLvl, u.outLvl);
      gl.uniform1f(loc.u_wave, u.wave);
      gl.uniform1f(loc.u_errT, u.errT);
      gl.uniform1f(loc.u_bright, u.bright);
      gl.uniform3f(loc.u_color, u.color[0], u.color[1], u.color[2]);
      gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
      return canvas;
    },
  };
}

export function createOrbRenderer(win) {
  const doc = win.document;
  const orbs = new Map();
  let gl;
  let glTried = false;
  let frame = 0;
  const now = () => win.performance.now() / 1000;
  const reduced = win.matchMedia ? win.matchMedia('(prefers-reduced-motion: reduce)') : null;
  const scheme = win.matchMedia ? win.matchMedia('(prefers-color-scheme: dark)') : null;
  const visibility = typeof win.IntersectionObserver === 'function'
    ? new win.IntersectionObserver((entries) => {
      for (const entry of entries) {
        const orb = orbs.get(entry.target);
        if (orb) orb.visible = entry.isIntersecting;
      }
      paintAll();
      schedule();
    })
    : null;

  function renderer() {
    if (!glTried) {
      glTried = true;
      gl = createGlRenderer(doc);
    }
    return gl;
  }

  function still(orb) {
    return Boolean(reduced && reduced.matches) || orb.canvas.hasAttribute('data-still');
  }

  function size(orb) {
    const canvas = orb.canvas;
    const ratio = pixelRatio(win.devicePixelRatio);
    const cssWidth = canvas.clientWidth || ORB_WIDTH;
    const w = Math.max(1, Math.round(cssWidth * ratio));
    const h = Math.max(1, Math.round(orbCanvasHeight(w)));
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    }
    return ratio;
  }

  function paint(orb, t) {
    const canvas = orb.canvas;
    const ctx = canvas.getContext('2d');
    if (!ctx) return;
    const ratio = size(orb);
    const style = win.getComputedStyle(canvas);
    const color = parseColor(style.color);
    const dimAttr = Number(canvas.getAttribute('data-dim'));
    const dim = orb.dim ?? (Number.isFinite(dimAttr) && canvas.hasAttribute('data-dim') ? dimAttr : 1);
    const emoAge = orb.emoAt === null ? 0 : t - orb.emoAt;
    if (orb.emo && emotionOver(orb.emo, emoAge, orb.hold)) {
      orb.emo = 0;
      orb.emoAt = null;
    }
    const weight = orb.emo ? emotionWeight(orb.emo, emoAge, orb.hold) : 0;
    const bright = orbBrightness(orb.state, orb.emo, weight, dim);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    const glr = renderer();
    if (!glr) {
      // Plain outline: radius and line width scale with the canvas.
      const scale = canvas.width / ORB_WIDTH;
      ctx.save();
      ctx.globalAlpha = Math.min(1, bright);
      ctx.strokeStyle = style.color || '#fff';
      ctx.lineWidth = 2 * scale;
      ctx.beginPath();
      ctx.arc(canvas.width / 2, canvas.height / 2, ORB_RADIUS * scale, 0, Math.PI * 2);
      ctx.stroke();
      ctx.restore();
      return;
    }
    const image = glr.draw(ratio, {
      time: t,
      stateA: orb.prevState,
      stateB: orb.state,
      mix: crossFade(t - orb.stateAt),
      emo: orb.emo,
      emoW: weight,
      lvl: orb.lvl,
      outLvl: orb.outLvl,
      wave: orb.playing ? orb.wave : 0,
      errT: orb.state === STATES.error ? t - orb.stateAt : 0,
      bright,
      color,
    });
    ctx.drawImage(image, 0, 0, canvas.width, canvas.height);
  }

  function paintAll() {
    const t = now();
    for (const orb of orbs.values()) {
      if (orb.visible || !visibility) paint(orb, still(orb) ? orb.stillAt : t);
    }
  }

  function animating() {
    if (reduced && reduced.matches) return false;
    for (const orb of orbs.values()) {
      if ((orb.visible || !visibility) && !still(orb)) return true;
    }
    return false;
  }

  function tick() {
    frame = 0;
    const t = now();
    for (const orb of orbs.values()) {
      if ((orb.visible || !visibility) && !still(orb)) paint(orb, t);
    }
    schedule();
  }

  function schedule() {
    if (!frame && animating() && renderer()) frame = win.requestAnimationFrame(tick);
  }

  function mount(canvas) {
    if (!canvas || orbs.has(canvas)) return canvas;
    const t = now();
    const initial = stateId(canvas.getAttribute('data-state'));
    const orb = {
      canvas, state: initial, prevState: initial, stateAt: t - 10, emo: emotionId(canvas.getAttribute('data-emo')),
      emoAt: t, hold: canvas.hasAttribute('data-hold'), lvl: 0, outLvl: 0, playing: false, wave: 0, dim: undefined,
      visible: !visibility, stillAt: t,
    };
    if (!orb.emo) orb.emoAt = null;
    orbs.set(canvas, orb);
    if (visibility) visibility.observe(canvas);
    paint(orb, t);
    schedule();
    return canvas;
  }

  function mountAll(root) {
    const scope = root || doc;
    const list = scope.querySelectorAll ? scope.querySelectorAll('canvas.tolva-orb') : [];
    for (const canvas of list) mount(canvas);
    return list.length;
  }

  function set(canvas, options = {}) {
    const orb = orbs.get(canvas) || orbs.get(mount(canvas));
    if (!orb) return;
    const t = now();
    if (options.state !== undefined) {
      const next = typeof options.state === 'number' ? options.state : stateId(options.state);
      if (next !== orb.state) {
        orb.prevState = orb.state;
        orb.state = next;
        orb.stateAt = t;
      }
    }
    if (options.emo !== undefined) {
      const emo = typeof options.emo === 'number' ? options.emo : emotionId(options.emo);
      orb.emo = emo;
      orb.emoAt = emo ? t : null;
    }
    if (options.hold !== undefined) orb.hold = Boolean(options.hold);
    for (const key of ['lvl', 'outLvl', 'wave']) {
      if (options[key] !== undefined) orb[key] = Math.min(1, Math.max(0, Number(options[key]) || 0));
    }
    if (options.playing !== undefined) orb.playing = Boolean(options.playing);
    if (options.dim !== undefined) orb.dim = Number.isFinite(Number(options.dim)) ? Number(options.dim) : undefined;
    orb.stillAt = t;
    paint(orb, t);
    schedule();
  }

  function refresh() {
    paintAll();
    schedule();
  }

  new win.MutationObserver(refresh).observe(doc.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
  if (scheme && scheme.addEventListener) scheme.addEventListener('change', refresh);
  if (reduced && reduced.addEventListener) reduced.addEventListener('change', refresh);
  win.addEventListener('resize', refresh);

  return { mount, mountAll, set, refresh, STATES, EMOTIONS };
}
