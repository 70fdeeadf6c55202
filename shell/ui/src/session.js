// The page's picture of the program's session: the initial state (applied as a "hello" event),
// topics, personas, the engine and model badge, voice and recognition settings, and the
// persona switch. Every command goes through the bridge; answers replace what they describe.

import { onEvent, handleBridgeEvent } from './events.js';
import { KEYS } from './prefs.js';
import { engineShown, DEFAULT_ENGINE, DEFAULT_MODEL } from './catalog.js';
import { escapeHtml } from './format_md.js';

export const DEFAULT_TOPIC = Object.freeze({
  session_ref: 'tolva-main', topic_no: 1, gkey: 'tolva-main#1', title: 'Основная', turn_count: 0, updated_at: '', active: true,
});

const SAY_VOICES = new Set(['masha', 'yuri']);

function blank(value) {
  return typeof value !== 'string' || value.trim() === '';
}

const CONFIRMED = 'Подтверждена модель оболочки: ';

// The model the program says will answer: the configured choice reads "echo" while the
// memory-only model answers, so the keys status names the answering model beside it.
function answeringModel(keys) {
  return keys && typeof keys === 'object' && !blank(keys.answeringModel) ? keys.answeringModel : null;
}

// The model button's text and title from the initial state: the answering model when the
// program names it, else the snapshot's model.
export function modelBadge(hello, currentModel) {
  const reported = answeringModel(hello.keys) || hello.model;
  const model = !blank(reported) ? reported : !blank(hello.configuredModel) ? hello.configuredModel : currentModel;
  let title;
  if (hello.modelMismatch === true) {
    title = 'Подмена модели: ожидалась ' + (hello.configuredModel || '?') + ', оболочка вернула ' + (hello.model || '?');
  } else {
    title = !blank(reported) ? CONFIRMED + reported : 'Модель тарифа';
  }
  return { model, title, mismatch: hello.modelMismatch === true };
}

// Recognition mode at start: the user's stored choice, sent when it differs from the program's;
// else the program's value. The program answers `openai` whenever a speech key exists, so were
// that to win, a restart would send recordings to the cloud although the user chose to keep them
// on this computer.
export function startSttMode(answered, stored) {
  if (stored === 'local' || stored === 'openai') return { mode: stored, send: stored !== answered };
  return { mode: answered === 'openai' ? 'openai' : 'local', send: false };
}

// Brief at start: the answer's boolean when nothing is stored, else the stored flag, default on.
export function startBrief(answered, stored) {
  if (stored === '1') return true;
  if (stored === '0') return false;
  return typeof answered === 'boolean' ? answered : true;
}

// The text of a failed persona switch.
export function switchFailureText(error, previousName) {
  const text = String(error || '').replace(/^\s*Error:\s*/, '');
  if (text.startsWith('Живую память')) return text + ' — осталась ' + previousName;
  return 'Не удалось переключить личность — осталась ' + previousName;
}

export function createSession(page) {
  const { doc, bridge, store, status } = page;
  const $ = (id) => doc.getElementById(id);
  const ignore = () => {};

  page.topics = [{ ...DEFAULT_TOPIC }];
  page.personas = [];
  page.personaId = null;
  page.personaName = 'Viru';
  page.engine = DEFAULT_ENGINE;
  page.model = DEFAULT_MODEL;

  // Topics.
  function applyTopics(rows, activeNo) {
    const list = Array.isArray(rows) && rows.length ? rows : page.topics;
    const active = Number.isFinite(Number(activeNo)) && activeNo !== null && activeNo !== undefined ? Number(activeNo) : 1;
    page.topics = list.map((row) => ({ ...row, active: Number(row.topic_no) === active }));
    const current = page.topics.find((t) => t.active);
    $('btnTopic').textContent = (current && current.title) || 'Основная';
  }

  function applyTopicChange(answer, { focus = false } = {}) {
    if (!answer || typeof answer !== 'object') return;
    applyTopics(answer.topics, answer.activeTopicNo);
    page.conversation.showHistory(answer.history, { keepOpenCards: true });
    if (focus) $('composer').focus();
  }

  // Speech and the answer being built end only once the program took the change: it refuses a
  // change while an answer is coming, and that answer must then stay whole.
  function beforeTopicChange() {
    page.speech.stop();
    page.conversation.dropAnswer();
  }

  const topicsApi = {
    create(title = null) {
      return bridge.invoke('tolva_create_topic', { title: title || null })
        .then((answer) => {
          beforeTopicChange();
          applyTopicChange(answer, { focus: true });
          status.set('idle', 'чистая тема открыта — говорите или печатайте');
        })
        .catch((error) => page.notice(error.message));
    },
    switchTo(topicNo) {
      const row = page.topics.find((t) => Number(t.topic_no) === Number(topicNo));
      if (row && row.active) return Promise.resolve();
      return bridge.invoke('tolva_switch_topic', { topicNo: Number(topicNo) })
        .then((answer) => {
          beforeTopicChange();
          applyTopicChange(answer);
          const current = page.topics.find((t) => t.active);
          status.set('idle', 'тема «' + ((current && current.title) || 'Основная') + '»');
        })
        .catch((error) => page.notice(error.message));
    },
    rename(topicNo, title) {
      const row = page.topics.find((t) => Number(t.topic_no) === Number(topicNo));
      const next = String(title || '').trim();
      if (next === '' || (row && row.title === next)) return Promise.resolve();
      return bridge.invoke('tolva_rename_topic', { topicNo: Number(topicNo), title: next })
        .then((rows) => {
          const active = page.topics.find((t) => t.active);
          applyTopics(Array.isArray(rows) ? rows : rows && rows.topics, active ? active.topic_no : 1);
        })
        .catch((error) => page.notice('Не удалось переименовать тему: ' + error.message));
    },
    archive(topicNo) {
      if (Number(topicNo) === 1) return Promise.resolve();
      return bridge.invoke('tolva_archive_topic', { topicNo: Number(topicNo) })
        .then((answer) => {
          if (!answer || typeof answer !== 'object') return;
          applyTopics(answer.topics, answer.activeTopicNo ?? 1);
          if (Array.isArray(answer.history)) page.conversation.showHistory(answer.history, { keepOpenCards: true });
        })
        .catch((error) => page.notice(error.message));
    },
    apply: applyTopics,
  };
  page.topicsApi = topicsApi;

  // Engine and model.
  function markEngine(engine) {
    const shown = engineShown(engine);
    if (!shown) return;
    page.engine = shown;
    $('engineLabel').textContent = shown;
    for (const card of doc.querySelectorAll('[data-engine]')) card.setAttribute('aria-current', String(card.getAttribute('data-engine') === shown));
  }

  function setModelLabel(model, title, mismatch) {
    if (!blank(model)) page.model = model;
    const btn = $('btnModel');
    btn.textContent = page.model;
    if (title) btn.title = title;
    if (mismatch !== undefined) btn.classList.toggle('mismatch', Boolean(mismatch));
  }

  // The engine's answer names the model it now answers with; the bar shows it, as chosen and
  // not yet confirmed by an answer.
  page.setEngine = (engine) => {
    markEngine(engine);
    bridge.invoke('tolva_set_engine', { engine }).then((answer) => {
      if (answer && typeof answer === 'object' && !blank(answer.model)) setModelLabel(answer.model, 'Модель тарифа', false);
    }, ignore);
  };
  page.pickModel = (model) => {
    if (model === page.model) return Promise.resolve();
    status.set('think', 'переключаю модель…');
    return bridge.invoke('tolva_set_engine', { engine: page.engine, model })
      .then(() => {
        setModelLabel(model, null, false);
        status.set('idle', 'модель: ' + model);
      })
      .catch((error) => status.set('error', error.message || 'не удалось сменить модель'));
  };
  page.setModelLabel = setModelLabel;

  // Voice and recognition.
  page.voice = { voice: 'marin', tts: true, brief: true, stt: 'local' };
  function sendBrief() {
    bridge.invoke('tolva_set_brief', { on: page.voice.brief, tts: page.voice.tts }).catch(ignore);
  }
  page.setVoiceMode = (mode) => {
    if (mode === 'silent') {
      page.voice.tts = false;
      page.speech.stop();
    }
    else {
      page.voice.tts = true;
      page.voice.brief = mode === 'brief';
    }
    storeVoiceFlags();
  };
  // The brief switch alone: on turns speech on with it (the brief mode); off keeps speech as it
  // is, so a silent assistant stays silent.
  page.setBrief = (on) => {
    if (on || page.voice.tts) {
      page.setVoiceMode(on ? 'brief' : 'full');
      return;
    }
    page.voice.brief = false;
    storeVoiceFlags();
  };
  function storeVoiceFlags() {
    store.set(KEYS.tts, page.voice.tts ? '1' : '0');
    store.set(KEYS.brief, page.voice.brief ? '1' : '0');
    sendBrief();
    voiceChanged();
  }
  // The voice tab of the settings shows the change also when it came from elsewhere (an answer).
  function voiceChanged() {
    if (page.hooks.voiceChanged) page.hooks.voiceChanged();
  }
  function sendVoice() {
    const voice = page.voice.voice;
    bridge.invoke('tolva_set_voice', { engine: SAY_VOICES.has(voice) ? 'say' : 'openai', voice }).catch(ignore);
  }
  page.setVoice = (voice, persist = true) => {
    page.voice.voice = voice;
    if (persist) store.set(KEYS.voice, voice);
    sendVoice();
    voiceChanged();
  };
  page.setSttMode = (mode, send, persist = true) => {
    page.voice.stt = mode === 'openai' ? 'openai' : 'local';
    if (persist) store.set(KEYS.sttMode, page.voice.stt);
    if (send) bridge.invoke('tolva_set_stt_mode', { mode: page.voice.stt }).catch(ignore);
    voiceChanged();
  };
  page.setViewMode = (mode) => {
    const pro = mode === 'pro';
    doc.body.classList.toggle('pro-mode', pro);
    store.set(KEYS.viewMode, pro ? 'pro' : 'standard');
  };

  // Displays owned by other screens take their records through these hooks.
  // `options`: those of the event that brought the value (see events.js).
  function toHook(name, value, options) {
    if (value !== undefined && value !== null && page.hooks[name]) page.hooks[name](value, options);
  }

  // Keys status: the engine card and the model label here; the access pill belongs to settings.
  function applyKeys(keys) {
    if (!keys || typeof keys !== 'object') return;
    markEngine(keys.engine);
    const answering = answeringModel(keys);
    if (answering) setModelLabel(answering, CONFIRMED + answering);
    else if (!blank(keys.model)) setModelLabel(keys.model, null);
    toHook('keys', keys);
  }
  page.applyKeys = applyKeys;

  function applyPersonas(rows, id) {
    if (Array.isArray(rows)) page.personas = rows.filter((r) => r && typeof r.id === 'string');
    if (typeof id === 'string' && id !== '') page.personaId = id;
    const current = page.personas.find((p) => p.id === page.personaId);
    const btn = $('btnPersona');
    btn.textContent = current ? current.name || current.id : page.personaName;
    // The bar offers the persona menu once there is a choice to make.
    btn.classList.toggle('hidden-slot', page.personas.length < 2);
  }

  function setPersonaName(name) {
    if (!blank(name)) page.personaName = name;
    status.setPersona(page.personaName);
    $('agentName').textContent = page.personaName;
  }

  onEvent('hello', (hello) => {
    // 1. Name, model badge, readiness.
    setPersonaName(hello.name);
    markEngine(hello.engine);
    const badge = modelBadge(hello, page.model);
    setModelLabel(badge.model, badge.title, badge.mismatch);
    if (hello.ready === true) status.set('idle', 'готова');
    else status.set('wait', 'запуск сессии dsh…');
    // 2. Personas, work mode, engine card.
    applyPersonas(hello.personas, hello.personaId);
    if (typeof hello.mode === 'string') page.setMode(hello.mode, { persist: false });
    markEngine(hello.engine);
    // 3. Voice, speech, brief.
    const storedVoice = store.get(KEYS.voice);
    page.setVoice(storedVoice ? page.prefs.voice : !blank(hello.voice) ? hello.voice : 'marin', false);
    page.voice.tts = page.prefs.tts;
    page.voice.brief = startBrief(hello.brief, store.get(KEYS.brief));
    sendBrief();
    // 4. Recognition.
    const stt = startSttMode(hello.sttMode, store.get(KEYS.sttMode));
    page.setSttMode(stt.mode, stt.send, false);
    // 5. Displays.
    applyKeys(hello.keys);
    applyTopics(hello.topics, hello.activeTopicNo ?? 1);
    toHook('mail', hello.mail);
    toHook('telegram', hello.telegram);
    if (hello.quota && typeof hello.quota === 'object') handleBridgeEvent({ t: 'quota', status: hello.quota });
    toHook('autonomy', hello.autonomy);
    if (Array.isArray(hello.pendingDrafts)) for (const draft of hello.pendingDrafts) handleBridgeEvent({ t: 'mail_draft', draft });
    // A page that started offline shows memory-only mode, not the "готова" set above.
    status.applyMemoryMode();
    // 6. History.
    bridge.invoke('tolva_history', {})
      .then((rows) => {
        // Unless a turn already began, the history goes above what the start put in the flow
        // (the cards of drafts still waiting).
        if (!page.conversation.hasMessages()) page.conversation.showHistory(rows, { keep: true });
      })
      .catch(ignore);
  });

  onEvent('topics', (ev) => {
    if (!Array.isArray(ev.topics)) return;
    applyTopics(ev.topics, ev.activeTopicNo ?? 1);
  });
  onEvent('quota', (ev, options) => {
    if (!ev.status || typeof ev.status !== 'object') return;
    status.setQuota(ev.status);
    toHook('quota', ev.status, options);
  });
  onEvent('autonomy', (ev) => toHook('autonomy', ev.status));
  onEvent('telegram_status', (ev, options) => toHook('telegram', ev.status, options));
  onEvent('model_check', (ev) => {
    if (blank(ev.actual)) return;
    if (ev.mismatch === true) {
      page.work.add({ cls: 'bad', labelHtml: escapeHtml('Модель не совпала: ожидалась ' + (ev.expected || 'настройки') + ', ответила ' + ev.actual) });
      page.notice('Подмена модели: ожидалась ' + (ev.expected || '?') + ', ответила ' + ev.actual);
      $('btnModel').classList.add('mismatch');
    } else {
      page.work.add({ cls: 'ok', labelHtml: escapeHtml('Модель: ' + ev.actual) });
      // The title names the model that answered, also where the label keeps the chosen one.
      setModelLabel(blank(ev.expected) || !ev.expected.includes(':') ? ev.actual : null, CONFIRMED + ev.actual);
    }
  });

  // Persona switch.
  page.switchPersona = async (id) => {
    page.popups.close();
    const previous = { rows: page.personas, id: page.personaId, name: page.personaName,
      status: { state: status.state.state, text: status.state.text } };
    status.set('wait', 'переключаю личность…');
    let answer;
    try {
      answer = await bridge.invoke('tolva_switch_persona', { id });
    } catch (error) {
      page.personas = previous.rows;
      page.personaId = previous.id;
      applyPersonas(previous.rows, previous.id);
      page.notice(switchFailureText(error.message, previous.name));
      // The program refuses a switch while an answer is coming: that answer's status stays.
      if (page.conversation.turn.active) status.set(previous.status.state, previous.status.text);
      else status.set('idle', 'готова');
      return false;
    }
    const a = answer && typeof answer === 'object' ? answer : {};
    status.hideNotice();
    page.speech.stop();
    page.conversation.clearFlow();
    page.conversation.dropAnswer();
    // The cards went with the old persona's flow: nothing waits for an answer any more.
    if (page.approvals) page.approvals.refresh();
    setPersonaName(a.name);
    if (typeof a.mode === 'string') page.setMode(a.mode, { persist: false });
    if (!blank(a.voice)) page.setVoice(a.voice, false);
    markEngine(a.engine);
    let rows = previous.rows;
    try {
      const listed = await bridge.invoke('tolva_list_personas', {});
      if (Array.isArray(listed)) rows = listed;
    } catch {
      // the cached rows stay
    }
    applyPersonas(rows, !blank(a.personaId) ? a.personaId : id);
    bridge.invoke('tolva_list_topics', {}).then((list) => applyTopics(list, 1), () => applyTopics(page.topics, 1));
    bridge.invoke('tolva_keys_status', {}).then(applyKeys, ignore);
    bridge.invoke('tolva_mail_get_account', {}).then((v) => toHook('mail', v), ignore);
    bridge.invoke('tolva_telegram_status', {}).then((v) => toHook('telegram', v), ignore);
    bridge.invoke('tolva_quota_status', {}).then((v) => handleBridgeEvent({ t: 'quota', status: v }), ignore);
    bridge.invoke('tolva_autonomy_status', {}).then((v) => toHook('autonomy', v), ignore);
    bridge.invoke('tolva_history', {}).then((v) => page.conversation.showHistory(v), ignore);
    if (page.hooks.settlePermissions) page.hooks.settlePermissions('Смена личности');
    status.set('idle', (blank(a.name) ? id : a.name) + ' загружена — готова');
    return true;
  };

  return { applyTopics, topicsApi, markEngine };
}

