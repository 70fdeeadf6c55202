// The orb's timing and brightness rules, apart from any drawing: state and emotion ids, the
// cross-fade between shapes, the rise-hold-fall curve of an emotion, and the brightness factor.

export const ORB_WIDTH = 240;
export const ORB_HEIGHT = 156;
export const ORB_RADIUS = 52;
export const MAX_PIXEL_RATIO = 2;

export const STATES = Object.freeze({ idle: 0, listen: 1, think: 2, do: 3, speak: 4, error: 5, wait: 6 });
export const EMOTIONS = Object.freeze({ smile: 1, frown: 2, surprise: 3 });

export const FADE_SECONDS = 0.42;

export function stateId(name) {
  return Object.prototype.hasOwnProperty.call(STATES, name) ? STATES[name] : STATES.idle;
}

export function emotionId(name) {
  return Object.prototype.hasOwnProperty.call(EMOTIONS, name) ? EMOTIONS[name] : 0;
}

export function smoothstep(x) {
  const t = Math.min(1, Math.max(0, x));
  return t * t * (3 - 2 * t);
}

// Share of the new shape, seconds after a state change.
export function crossFade(secondsSinceChange) {
  return smoothstep(secondsSinceChange / FADE_SECONDS);
}

const EMOTION_TIMING = {
  default: { rise: 0.32, holdUntil: 2.6, fall: 0.65 },
  surprise: { rise: 0.15, holdUntil: 1.2, fall: 0.65 },
};

// Weight of an emotion gesture t seconds after it began. With hold the weight stays at 1 after
// the rise; otherwise it falls after the hold time and reaches 0, when the gesture is over.
export function emotionWeight(emotion, t, hold) {
  if (!emotion || t < 0) return 0;
  const timing = emotion === EMOTIONS.surprise || emotion === 'surprise' ? EMOTION_TIMING.surprise : EMOTION_TIMING.default;
  if (t < timing.rise) return smoothstep(t / timing.rise);
  if (hold || t < timing.holdUntil) return 1;
  return 1 - smoothstep((t - timing.holdUntil) / timing.fall);
}

export function emotionOver(emotion, t, hold) {
  if (!emotion || hold) return false;
  const timing = emotion === EMOTIONS.surprise ? EMOTION_TIMING.surprise : EMOTION_TIMING.default;
  return t >= timing.holdUntil + timing.fall;
}

const STATE_DIM = { [STATES.error]: 0.55, [STATES.do]: 0.42, [STATES.think]: 0.8 };

// Brightness: the element's dim factor, the state's own factor, then the emotion's.
export function orbBrightness(state, emotion, weight, dim = 1) {
  let value = (Number.isFinite(dim) ? dim : 1) * (STATE_DIM[state] ?? 1);
  if (emotion === EMOTIONS.frown) value *= 1 - 0.3 * weight;
  if (emotion === EMOTIONS.smile) value *= 1 + 0.15 * weight;
  return value;
}

export function orbCanvasHeight(width) {
  return (width * ORB_HEIGHT) / ORB_WIDTH;
}

export function pixelRatio(devicePixelRatio) {
  const ratio = Number(devicePixelRatio) || 1;
  return Math.min(MAX_PIXEL_RATIO, Math.max(1, ratio));
}
