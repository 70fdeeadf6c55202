// Audio as bytes for the bridge: captured float samples made 16-bit PCM at 16 kHz for
// recognition, and Base64 both ways (the synthesised clips arrive as Base64). Pure functions.

export const PCM_RATE = 16000;
export const PCM_MIME = 'audio/lpcm;rate=16000';
// A tenth of a second at 16 kHz; less is no speech and is not sent.
export const MIN_PCM_BYTES = 3200;
const BASE64_SLICE = 32768;

// The captured blocks as one run of samples.
export function joinBlocks(blocks) {
  const total = blocks.reduce((n, b) => n + b.length, 0);
  const out = new Float32Array(total);
  let at = 0;
  for (const block of blocks) {
    out.set(block, at);
    at += block.length;
  }
  return out;
}

// Samples at `inputRate` as little-endian 16-bit PCM at 16 kHz: sample i of the output is input
// sample floor(i × ratio), clamped to [−1, 1] and scaled by 32768 below zero, 32767 otherwise.
export function pcm16(samples, inputRate) {
  const total = samples.length;
  const ratio = inputRate / PCM_RATE;
  const length = Math.max(1, Math.floor(total / ratio));
  const bytes = new Uint8Array(length * 2);
  const view = new DataView(bytes.buffer);
  for (let i = 0; i < length; i++) {
    const raw = total ? samples[Math.min(total - 1, Math.floor(i * ratio))] : 0;
    const s = Math.max(-1, Math.min(1, raw));
    view.setInt16(i * 2, s < 0 ? s * 32768 : s * 32767, true);
  }
  return bytes;
}

// Base64 of the bytes, built in slices so that no call gets an argument list too long.
export function base64OfBytes(bytes) {
  let binary = '';
  for (let at = 0; at < bytes.length; at += BASE64_SLICE) {
    binary += String.fromCharCode.apply(null, bytes.subarray(at, at + BASE64_SLICE));
  }
  return btoa(binary);
}

export function bytesOfBase64(text) {
  const binary = atob(String(text));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
