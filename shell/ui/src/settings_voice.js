// The "Голос" tab: the voice mode, the voice cards, speech and brief switches, the microphone's
// privacy button and the recognition mode with its note.

import { markChoice } from './dom.js';
import { VOICE_CARDS, STT_CARDS, sttNote } from './settings_rules.js';

export function buildVoiceTab({ page, parts, panel, call }) {
  const { h, section, row, seg, btn, card } = parts;
  const pick = (apply) => (value) => { apply(value); paintVoice(); };
  const voiceMode = seg('data-voice-mode', [['full', 'Полный'], ['brief', 'Бриф'], ['silent', 'Тишина']], pick((v) => page.setVoiceMode(v)));
  const voiceCards = h('div', { cls: 'kas-cards' }, ...VOICE_CARDS.map((v) => card('data-voice', v.id, v.name, v.sub, pick((id) => page.setVoice(id)))));
  const ttsSeg = seg('data-tts', [['on', 'вкл'], ['off', 'выкл']], pick((v) => page.setVoiceMode(v === 'on' ? (page.voice.brief ? 'brief' : 'full') : 'silent')));
  const briefSeg = seg('data-brief', [['on', 'вкл'], ['off', 'выкл']], pick((v) => page.setBrief(v === 'on')));
  const sttCards = h('div', { cls: 'kas-cards' }, ...STT_CARDS.map((c) => card('data-stt', c.id, c.name, c.sub, pick((id) => page.setSttMode(id, true)))));
  const sttLine = h('div', { cls: 'el-caption', id: 'sttNote' });
  panel.append(
    section('Режим ответа голосом', 'voice', voiceMode),
    section('Голос озвучки', null, voiceCards, row('Озвучка', ttsSeg), row('Бриф (краткие реплики)', briefSeg),
      row('Микрофон macOS', btn('системный доступ', () => call('tolva_open_privacy', { kind: 'mic' }).catch(() => {}), { id: 'btnMicPrivacy' }))),
    section('Распознавание речи (STT)', null, sttCards, sttLine));

  function paintVoice() {
    const v = page.voice;
    markChoice(voiceMode, 'data-voice-mode', !v.tts ? 'silent' : v.brief ? 'brief' : 'full');
    markChoice(voiceCards, 'data-voice', v.voice);
    markChoice(ttsSeg, 'data-tts', v.tts ? 'on' : 'off');
    markChoice(briefSeg, 'data-brief', v.brief ? 'on' : 'off');
    markChoice(sttCards, 'data-stt', v.stt);
    const note = sttNote(v.stt);
    sttLine.textContent = note.text;
    sttLine.classList.toggle('warn', note.tone === 'warn');
  }

  return { paintVoice };
}
