// Dictation: the microphone button and the right-⌘ tap start and stop it. The program records
// (tolva_mic_start / tolva_mic_stop) when it can; otherwise the page captures the web view's
// microphone itself and sends 16 kHz PCM to tolva_stt. The recognised text is sent as a user
// turn. One instance per page, on the page's thread; a toggle while a start or stop is still
// on its way is ignored.

import { escapeHtml } from './format_md.js';
import { firstChars } from './catalog.js';
import { joinBlocks, pcm16, base64OfBytes, MIN_PCM_BYTES, PCM_MIME } from './pcm.js';
import { errorText } from './bridge.js';

export const RECOVER_MS = 2400;
export const LISTEN = Object.freeze({ state: 'listen', text: 'слушаю — говорите…' });
const BLOCK_SAMPLES = 4096;
const FALLBACK_RATE = 48000;

function defaultAudioContext(win) {
  const Engine = win.AudioContext || win.webkitAudioContext;
  return new Engine();
}

export function createDictation(page, { newAudioContext = () => defaultAudioContext(page.win), recoverMs = RECOVER_MS } = {}) {
  const { doc, win, bridge, status } = page;
  const state = { active: false, native: false, busy: false, capture: null };
  const button = doc.getElementById('btnMic');

  function light(on) {
    button.classList.toggle('on', on);
    button.setAttribute('aria-pressed', String(on));
  }

  // After a failure the status goes back to idle unless something started meanwhile.
  function recover() {
    win.setTimeout(() => {
      const turn = page.conversation && page.conversation.turn.active;
      if (!state.active && !page.speech.playing() && !page.speech.active() && !turn && status.state.state === 'error') {
        status.set('idle', 'готова');
      }
    }, recoverMs);
  }

  function listening(native) {
    state.active = true;
    state.native = native;
    light(true);
    status.set(LISTEN.state, LISTEN.text);
  }

  async function startInPage() {
    const capture = { stream: null, ctx: null, source: null, processor: null, blocks: [] };
    try {
      const devices = win.navigator.mediaDevices;
      if (!devices || typeof devices.getUserMedia !== 'function') throw new Error('захват звука недоступен');
      capture.stream = await devices.getUserMedia({ audio: true });
      capture.ctx = newAudioContext();
      if (capture.ctx.state === 'suspended') await capture.ctx.resume();
      capture.source = capture.ctx.createMediaStreamSource(capture.stream);
      capture.processor = capture.ctx.createScriptProcessor(BLOCK_SAMPLES, 1, 1);
      capture.processor.addEventListener('audioprocess', (ev) => {
        if (state.active && state.capture === capture) capture.blocks.push(new Float32Array(ev.inputBuffer.getChannelData(0)));
      });
      capture.source.connect(capture.processor);
      capture.processor.connect(capture.ctx.destination);
    } catch (error) {
      closeCapture(capture);
      status.set('error', 'нет доступа к микрофону: ' + firstChars(errorText(error), 48));
      recover();
      return;
    }
    state.capture = capture;
    listening(false);
  }

  function closeCapture(capture) {
    const quietly = (fn) => {
      try {
        fn();
      } catch {
        // already closed
      }
    };
    if (capture.processor) quietly(() => capture.processor.disconnect());
    if (capture.source) quietly(() => capture.source.disconnect());
    if (capture.stream) for (const track of capture.stream.getTracks()) quietly(() => track.stop());
    if (capture.ctx) quietly(() => capture.ctx.close().catch(() => {}));
  }

  async function start() {
    page.speech.stop();
    status.hideNotice();
    if (bridge.available()) {
      try {
        await bridge.invoke('tolva_mic_start', {});
        listening(true);
        return;
      } catch (error) {
        page.work.add({ cls: 'bad', labelHtml: escapeHtml('переход на встроенный микрофон окна: ' + firstChars(errorText(error), 72)) });
      }
    }
    await startInPage();
  }

  // The recognised text becomes a turn.
  function recognised(text) {
    const spoken = typeof text === 'string' ? text.trim() : '';
    if (spoken === '') status.set('idle', 'речь не распознана — повторите');
    else page.conversation.submitText(spoken);
  }

  // `notice` shows the failure's whole text as well.
  function failed(error, notice) {
    const text = errorText(error);
    status.set('error', text !== '' ? firstChars(text, 72) : 'ошибка распознавания');
    if (notice && text !== '') page.notice(text);
    recover();
  }

  async function stopNative() {
    status.set('think', 'распознаю речь…');
    try {
      recognised(await bridge.invoke('tolva_mic_stop', {}));
    } catch (error) {
      failed(error, true);
    }
  }

  async function stopInPage(capture) {
    const rate = capture.ctx.sampleRate || FALLBACK_RATE;
    closeCapture(capture);
    const bytes = pcm16(joinBlocks(capture.blocks), rate);
    if (bytes.length < MIN_PCM_BYTES) {
      status.set('idle', 'готова');
      return;
    }
    status.set('think', 'распознаю речь…');
    try {
      recognised(await bridge.invoke('tolva_stt', { audioB64: base64OfBytes(bytes), mime: PCM_MIME }));
    } catch (error) {
      failed(error, false);
    }
  }

  async function stop() {
    const { native, capture } = state;
    state.active = false;
    state.native = false;
    state.capture = null;
    light(false);
    if (native) await stopNative();
    else if (capture) await stopInPage(capture);
  }

  async function toggle() {
    if (state.busy) return;
    state.busy = true;
    try {
      if (state.active) await stop();
      else await start();
    } finally {
      state.busy = false;
    }
  }

  button.addEventListener('click', () => toggle());
  return { toggle, active: () => state.active };
}
