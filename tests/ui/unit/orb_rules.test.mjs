// The orb's timing and brightness rules.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  STATES, EMOTIONS, stateId, emotionId, crossFade, emotionWeight, emotionOver, orbBrightness, orbCanvasHeight, pixelRatio,
} from '../../../shell/ui/src/orb_model.js';

const close = (a, b) => Math.abs(a - b) < 1e-9;

test('state and emotion names map to their ids, unknown names to idle and none', () => {
  assert.deepEqual(['idle', 'listen', 'think', 'do', 'speak', 'error', 'wait'].map(stateId), [0, 1, 2, 3, 4, 5, 6]);
  assert.deepEqual([stateId('dance'), stateId('constructor'), emotionId('toString'), emotionId('smile')], [0, 0, 0, 1]);
});

test('a state change cross-fades over 0.42 s', () => {
  assert.equal(crossFade(0), 0);
  assert.ok(close(crossFade(0.21), 0.5));
  assert.equal(crossFade(0.42), 1);
  assert.equal(crossFade(5), 1);
});

test('an emotion rises, holds and falls on its own clock', () => {
  const cases = [
    [EMOTIONS.smile, 0, false, 0], [EMOTIONS.smile, 0.16, false, 0.5], [EMOTIONS.smile, 0.32, false, 1],
    [EMOTIONS.smile, 2.5, false, 1], [EMOTIONS.smile, 2.6 + 0.325, false, 0.5], [EMOTIONS.smile, 3.25, false, 0],
    [EMOTIONS.smile, 60, true, 1],
    [EMOTIONS.surprise, 0.075, false, 0.5], [EMOTIONS.surprise, 1.1, false, 1], [EMOTIONS.surprise, 1.85, false, 0],
    [0, 1, false, 0],
  ];
  for (const [emo, t, hold, weight] of cases) assert.ok(close(emotionWeight(emo, t, hold), weight), `${emo} at ${t}`);
  assert.equal(emotionOver(EMOTIONS.frown, 3.25, false), true);
  assert.equal(emotionOver(EMOTIONS.frown, 3.2, false), false);
  assert.equal(emotionOver(EMOTIONS.frown, 100, true), false);
});

test('brightness multiplies the dim factor, the state and the emotion', () => {
  const cases = [
    [STATES.idle, 0, 0, 1, 1], [STATES.error, 0, 0, 1, 0.55], [STATES.do, 0, 0, 1, 0.42], [STATES.think, 0, 0, 0.5, 0.4],
    [STATES.idle, EMOTIONS.frown, 1, 1, 0.7], [STATES.idle, EMOTIONS.smile, 1, 1, 1.15], [STATES.think, EMOTIONS.smile, 0.5, 1, 0.8 * 1.075],
    [STATES.idle, EMOTIONS.surprise, 1, 1, 1], [STATES.idle, 0, 0, NaN, 1],
  ];
  for (const [state, emo, w, dim, expected] of cases) assert.ok(close(orbBrightness(state, emo, w, dim), expected), `${state}/${emo}/${w}/${dim}`);
});

test('orb canvases keep the 240 × 156 proportion and the pixel ratio is capped at 2', () => {
  assert.equal(orbCanvasHeight(240), 156);
  assert.equal(orbCanvasHeight(480), 312);
  assert.deepEqual([0.5, 1, 1.5, 3, undefined].map(pixelRatio), [1, 1, 1.5, 2, 1]);
});
