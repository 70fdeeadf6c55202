// Speech playback: answers are spoken while they stream in. Chunks from the chunker are queued,
// synthesised by the program (tolva_tts, at most two at once), decoded by the web view's audio
// engine and played back to back through one filter chain, in queue order whatever order the
// syntheses finish in. Every stop bumps a sequence number; anything of an older number that
// arrives later is dropped, and the turn's speech ends with it, so the rest of an answer still
// streaming after a stop (Escape, a switch, dictation) is not spoken. One instance per page, on
// the page's thread. `dictating` tells whether dictation runs, `answering` whether an answer is
// still coming; `newAudioContext` makes the audio engine (null when there is none).

import { chunkStream, replySpeechText } from './speech_text.js';
import { bytesOfBase64 } from './pcm.js';

export const CLIP_LEAD_S = 0.012;
export const MAX_FETCHES = 2;
// The status while an answer's voice is on its way.
export const PREPARING = Object.freeze({ state: 'think', text: 'готовлю голос…' });
export const SPEAKING = Object.freeze({ state: 'speak', text: 'говорю…' });
// The status while an answer still streams after its voice was stopped or ended.
export const ANSWERING = Object.freeze({ state: 'speak', text: 'отвечаю…' });

function defaultAudioContext(win) {
  const Engine = win.AudioContext || win.webkitAudioContext;
  if (!Engine) return null;
  try {
    return new Engine();
  } catch {
    return null;
  }
}

// High-pass 85 Hz → presence peak at 3 kHz → compressor → gain 1.2 → analyser → output.
function buildGraph(ctx) {
  const analyser = ctx.createAnalyser();
  analyser.fftSize = 1024;
  analyser.connect(ctx.destination);
  const highpass = ctx.createBiquadFilter();
  highpass.type = 'highpass';
  highpass.frequency.value = 85;
  const presence = ctx.createBiquadFilter();
  presence.type = 'peaking';
  presence.frequency.value = 3000;
  presence.Q.value = 0.9;
  presence.gain.value = 4;
  const compressor = ctx.createDynamicsCompressor();
  compressor.threshold.value = -22;
  compressor.ratio.value = 4;
  compressor.knee.value = 6;
  compressor.attack.value = 0.003;
  compressor.release.value = 0.2;
  const gain = ctx.createGain();
  gain.gain.value = 1.2;
  highpass.connect(presence);
  presence.connect(compressor);
  compressor.connect(gain);
  gain.connect(analyser);
  return { ctx, input: highpass };
}

// Older engines answer decodeAudioData through callbacks only.
function decode(ctx, buffer) {
  return new Promise((resolve, reject) => {
    const promise = ctx.decodeAudioData(buffer, resolve, reject);
    if (promise && typeof promise.then === 'function') promise.then(resolve, reject);
  });
}

export function createSpeech(page, { dictating = () => false, answering = () => false, newAudioContext = () => defaultAudioContext(page.win) } = {}) {
  const { bridge, status } = page;
  const hooks = page.hooks;
  let seq = 0;
  let queue = [];
  let next = 0;
  let endTime = 0;
  let fetching = 0;
  let playback = false;
  let draining = false;
  let graph = null;
  const sources = new Set();
  const turn = { active: false, sent: 0, maxReached: false, streamDone: false, text: '' };

  const enabled = () => Boolean(page.voice && page.voice.tts);
  const brief = () => Boolean(page.voice && page.voice.brief);
  const reveal = () => hooks.revealAnswer && hooks.revealAnswer();

  function ensureGraph() {
    if (!graph) {
      const ctx = newAudioContext();
      if (ctx) graph = buildGraph(ctx);
    }
    return graph;
  }

  function resume() {
    if (graph && graph.ctx.state === 'suspended') graph.ctx.resume().catch(() => {});
  }

  // Whether anything of the current sequence is still to come.
  function pending() {
    return fetching > 0 || queue.slice(next).some((item) => item.state !== 'failed');
  }

  const streamOver = () => !turn.active || turn.streamDone;

  // A spoken reply that ends while an answer still streams (its speech stopped) leaves that
  // answer coming.
  function toIdle() {
    if (dictating()) return;
    if (answering()) status.set(ANSWERING.state, ANSWERING.text);
    else status.set('idle', 'готова');
  }

  function enqueue(text, itemSeq = seq) {
    if (typeof text !== 'string' || text.trim() === '' || !enabled() || dictating() || itemSeq !== seq) return;
    queue.push({ seq: itemSeq, text, state: 'queued', audio: null });
    pump();
  }

  function pump() {
    while (fetching < MAX_FETCHES) {
      const item = queue.find((i) => i.state === 'queued');
      if (!item) return;
      item.state = 'fetching';
      fetching++;
      fetchClip(item);
    }
  }

  async function fetchClip(item) {
    let audio = null;
    try {
      const b64 = await bridge.invoke('tolva_tts', { text: item.text });
      if (item.seq !== seq) return;
      const engine = ensureGraph();
      if (!engine) throw new Error('нет звукового движка');
      const bytes = bytesOfBase64(b64);
      // No bytes (the program's mute switch) is no clip; WebKit never settles their decoding.
      if (bytes.length === 0) throw new Error('пустой аудиоклип');
      audio = await decode(engine.ctx, bytes.buffer);
    } catch {
      audio = null;
    }
    // A stop meanwhile reset the count and emptied the queue: this result belongs to no one.
    if (item.seq !== seq) return;
    fetching--;
    item.audio = audio;
    item.state = audio ? 'ready' : 'failed';
    pump();
    drain();
  }

  function play(item) {
    const { ctx, input } = graph;
    resume();
    reveal();
    const source = ctx.createBufferSource();
    source.buffer = item.audio;
    source.connect(input);
    const at = Math.max(ctx.currentTime + CLIP_LEAD_S, endTime);
    source.addEventListener('ended', () => ended(source));
    sources.add(source);
    source.start(at);
    endTime = at + item.audio.duration;
    playback = true;
    status.set(SPEAKING.state, SPEAKING.text);
  }

  function ended(source) {
    if (!sources.delete(source)) return;
    try {
      source.disconnect();
    } catch {
      // already apart
    }
    if (sources.size === 0 && !pending() && streamOver()) {
      playback = false;
      toIdle();
    }
  }

  // Plays what is ready, in queue order; a failed clip is skipped, one still on its way stops
  // the drain until its fetch ends.
  function drain() {
    if (draining) return;
    draining = true;
    try {
      while (enabled() && !dictating() && next < queue.length) {
        const item = queue[next];
        if (item.state === 'failed') {
          next++;
          continue;
        }
        if (item.state !== 'ready') break;
        next++;
        play(item);
      }
      if (sources.size === 0 && !pending() && streamOver()) {
        playback = false;
        reveal();
        toIdle();
      }
    } finally {
      draining = false;
    }
  }

  function stop() {
    seq++;
    playback = false;
    queue = [];
    next = 0;
    endTime = 0;
    fetching = 0;
    // Their "ended" events come later and find the set empty.
    for (const source of sources) {
      try {
        source.stop();
      } catch {
        // never started
      }
      try {
        source.disconnect();
      } catch {
        // already apart
      }
    }
    sources.clear();
    reset();
    // What said the voice plays or is on its way says so no longer: nothing of it will come.
    const { state, text } = status.state;
    if (state === 'speak' || (state === PREPARING.state && text === PREPARING.text)) status.set('idle', 'готова');
    // Last, as it may set the status again: an answer that waited for this voice is shown now.
    if (hooks.speechStopped) hooks.speechStopped();
  }

  function reset() {
    Object.assign(turn, { active: false, sent: 0, maxReached: false, streamDone: false, text: '' });
  }

  function startTurn() {
    Object.assign(turn, { active: true, sent: 0, maxReached: false, streamDone: false, text: '' });
  }

  function runChunker(final) {
    const out = chunkStream(turn.text, turn.sent, { brief: brief(), final });
    turn.maxReached = out.maxReached;
    for (const chunk of out.chunks) {
      turn.sent++;
      enqueue(chunk);
    }
  }

  // The answer so far, on every delta.
  function streamed(text) {
    turn.text = String(text);
    if (!enabled() || dictating() || !turn.active || turn.maxReached) return;
    runChunker(false);
  }

  // The end of the turn's stream; true while speech of it is still queued or playing.
  function finish() {
    turn.streamDone = true;
    if (!enabled() || dictating()) return false;
    if (turn.active && !turn.maxReached) runChunker(true);
    // Clips that all ended while the stream still ran leave nothing to wait for.
    if (sources.size === 0 && !pending()) {
      playback = false;
      return false;
    }
    return true;
  }

  // A whole reply spoken at once (the local commands' replies).
  function speak(text) {
    if (!enabled() || dictating()) return;
    const spoken = replySpeechText(text, brief());
    if (spoken === '') return;
    stop();
    reset();
    enqueue(spoken);
  }

  // The first press anywhere: engines keep audio suspended until a user gesture.
  function warmUp() {
    ensureGraph();
    resume();
    return Boolean(graph) && graph.ctx.state !== 'suspended';
  }

  const playing = () => playback;
  // A turn's speech is going on until its stream ended and its last clip played.
  const active = () => turn.active && (!turn.streamDone || playback || pending());

  return {
    enabled,
    dictating,
    playing,
    active,
    // The voice side is busy: dictating, playing or speaking a turn.
    busy: () => dictating() || playing() || active(),
    stop,
    reset,
    startTurn,
    streamed,
    finish,
    speak,
    warmUp,
  };
}
