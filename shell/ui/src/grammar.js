// The local command grammar: phrases the page handles by itself instead of sending them to the
// model. matchLocalCmd is pure: it names the action and the reply; the conversation carries the
// action out. Word starts are found with a Unicode look-behind, since \b knows only ASCII
// letters and would let "тема" match inside "система".

const START = '(?<![\\p{L}\\p{N}])';
const END = '(?![\\p{L}\\p{N}])';

// A rule marked W matches the whole message (trailing "." and "!" allowed); C matches anywhere,
// each alternative starting at a word start. Alternatives are regular-expression sources over
// the lower-cased message with single spaces standing for any white space.
function compile(kind, sources) {
  const body = sources.map((s) => s.replace(/ /g, '\\s+')).join('|');
  if (kind === 'W') return new RegExp('^(?:' + body + ')[.!]*$', 'u');
  return new RegExp(START + '(?:' + body + ')', 'u');
}

// "first" followed somewhere later by a word starting with "stem".
function followedLater(firsts, stem) {
  return '(?:' + firsts.join('|') + ')' + END + '[\\s\\S]*?' + START + stem;
}

const ENGINE_WORD = '(?:модель|двигатель) ';

const RULES = [
  { id: 'silent', kind: 'W', sources: ['тишина(?: вкл)?', 'режим тишины', 'молчи', 'без звука', '(?:включи|поставь|сделай) режим тишины',
    '(?:выключи|отключи) (?:голос|звук|озвучку)'], action: { type: 'voiceMode', value: 'silent' },
  reply: 'Режим тишины включён, Сэр. Отвечаю только на экране.' },
  { id: 'unmute', kind: 'W', sources: ['тишина\\s*выкл', '(?:выключи|отключи|убери|сними) режим тишины', 'включи (?:голос|звук|озвучку)'],
    action: { type: 'voiceMode', value: 'unmute' } },
  { id: 'full', kind: 'W', sources: ['(?:пожалуйста )?(?:(?:включи|поставь|сделай) )?(?:полный режим(?: голоса)?|режим(?: голоса)? полный|бриф выкл'
    + '|(?:выключи|отключи)(?: режим)?(?: голоса)? бриф|читай(?: вс[её])? целиком|озвучивай(?: вс[её])? полностью)'],
  action: { type: 'voiceMode', value: 'full' }, reply: 'Режим «бриф» выключен, Сэр. Озвучиваю ответы полностью.' },
  { id: 'brief', kind: 'W', sources: ['(?:пожалуйста )?(?:(?:включи|поставь|сделай) )?(?:режим(?: голоса)? )?бриф(?: вкл)?', 'говори кратко'],
    action: { type: 'voiceMode', value: 'brief' },
    reply: 'Режим «бриф» включён, Сэр. Голосом буду говорить только суть (1–2 фразы), подробности останутся на экране.' },
  { id: 'voice-marin', kind: 'W', sources: ['(?:голос )?(?:марин|marin)'], action: { type: 'voice', value: 'marin' }, reply: 'Голос переключён на Marin.' },
  { id: 'voice-marin', kind: 'C', sources: ['(?:поставь|включи|выбери) голос (?:марин|marin)'], action: { type: 'voice', value: 'marin' }, reply: 'Голос переключён на Marin.' },
  { id: 'voice-cedar', kind: 'W', sources: ['(?:голос )?(?:сидар|седар|cedar)'], action: { type: 'voice', value: 'cedar' }, reply: 'Голос переключён на Cedar.' },
  { id: 'voice-cedar', kind: 'C', sources: ['(?:поставь|включи|выбери) голос (?:сидар|седар|cedar)'], action: { type: 'voice', value: 'cedar' }, reply: 'Голос переключён на Cedar.' },
  { id: 'voice-masha', kind: 'W', sources: ['(?:голос )?(?:маша|машу|милена|локальн\\p{L}*)'], action: { type: 'voice', value: 'masha' },
    reply: 'Голос переключён на локальный голос Маша.' },
  { id: 'voice-masha', kind: 'C', sources: ['(?:поставь|включи|выбери) голос (?:маша|машу|локальн)'], action: { type: 'voice', value: 'masha' },
    reply: 'Голос переключён на локальный голос Маша.' },
  { id: 'voice-onyx', kind: 'W', sources: ['(?:голос )?(?:оникс|onyx)'], action: { type: 'voice', value: 'onyx' }, reply: 'Голос переключён на Onyx.' },
  { id: 'voice-nova', kind: 'W', sources: ['(?:голос )?(?:нова|nova)'], action: { type: 'voice', value: 'nova' }, reply: 'Голос переключён на Nova.' },
  { id: 'stt-local', kind: 'C', sources: ['распознаван\\p{L}* локальн', 'микрофон локальн', 'stt локальн'], action: { type: 'stt', value: 'local' },
    reply: 'Распознавание речи переключено на локальный режим.' },
  { id: 'stt-openai', kind: 'C', sources: ['распознаван\\p{L}* (?:облак|openai)', 'микрофон (?:облак|openai)', 'stt openai'],
    action: { type: 'stt', value: 'openai' }, reply: 'Распознавание речи переключено на OpenAI Whisper.' },
  { id: 'mode-chat', kind: 'W', sources: ['(?:(?:режим работы|режим) )?общение'], action: { type: 'mode', value: 'chat' }, reply: 'Режим работы: Общение.' },
  { id: 'mode-plan', kind: 'W', sources: ['(?:(?:режим работы|режим) )?план'], action: { type: 'mode', value: 'plan' }, reply: 'Режим работы: План.' },
  { id: 'mode-act', kind: 'W', sources: ['(?:(?:режим работы|режим) )?действие'], action: { type: 'mode', value: 'act' }, reply: 'Режим работы: Действие.' },
  { id: 'view-standard', kind: 'W', sources: ['(?:(?:вид|режим окна) )?стандарт'], action: { type: 'view', value: 'standard' }, reply: 'Окно в режиме «Стандарт».' },
  { id: 'view-pro', kind: 'W', sources: ['(?:(?:вид|режим окна) )?профи'], action: { type: 'view', value: 'pro' }, reply: 'Окно в режиме «Профи».' },
  // new-topic and topic-number rules are matched by code below (they read the original case and the topic list).
  { id: 'new-topic' },
  { id: 'topic' },
  { id: 'panel-off', kind: 'C', sources: [followedLater(['убери', 'скрой', 'сверни'], 'мысл'), 'компактн', 'мысли выкл'],
    action: { type: 'panel', value: false }, reply: 'Панель мыслей скрыта.' },
  { id: 'panel-on', kind: 'C', sources: [followedLater(['покажи', 'открой'], 'мысл'), 'расшир', 'мысли вкл'],
    action: { type: 'panel', value: true }, reply: 'Панель мыслей показана.' },
  { id: 'panel-left', kind: 'C', sources: ['мысли слева', 'чат справа', 'сторона справа'], action: { type: 'side', value: 'left' }, reply: 'Чат справа, мысли слева.' },
  { id: 'panel-right', kind: 'C', sources: ['мысли справа', 'чат слева', 'сторона слева'], action: { type: 'side', value: 'right' }, reply: 'Чат слева, мысли справа.' },
  { id: 'settings-open', kind: 'C', sources: ['открой (?:опци|настройк)', 'настройки открой'], action: { type: 'settings', value: true }, reply: 'Настройки открыты.' },
  { id: 'settings-close', kind: 'C', sources: ['закрой (?:опци|настройк)', 'настройки закрой'], action: { type: 'settings', value: false }, reply: 'Настройки закрыты.' },
  { id: 'theme-light', kind: 'C', sources: ['тема светл'], action: { type: 'theme', value: 'light' }, reply: 'Тема: Светлая.' },
  { id: 'theme-auto', kind: 'C', sources: ['тема авто'], action: { type: 'theme', value: 'auto' }, reply: 'Тема: Авто.' },
  { id: 'theme-dark', kind: 'C', sources: ['тема (?:тёмн|темн|по умолчанию|черн)'], action: { type: 'theme', value: 'dark' }, reply: 'Тема: Тёмная.' },
  { id: 'engine-claude', kind: 'C', sources: [ENGINE_WORD + '(?:claude|клод)'], action: { type: 'engine', value: 'claude' }, reply: 'Двигатель переключён на Claude Code.' },
  { id: 'engine-codex', kind: 'C', sources: [ENGINE_WORD + '(?:codex|кодекс)'], action: { type: 'engine', value: 'codex' }, reply: 'Двигатель переключён на Codex.' },
  { id: 'engine-dsh', kind: 'C', sources: [ENGINE_WORD + '(?:deepseek|дипсик|dsh)'], action: { type: 'engine', value: 'dsh' }, reply: 'Двигатель переключён на DeepSeek.' },
  { id: 'engine-agy', kind: 'C', sources: [ENGINE_WORD + '(?:agy|antigravity)'], action: { type: 'engine', value: 'agy' }, reply: 'Двигатель переключён на Antigravity.' },
  { id: 'engine-memory', kind: 'C', sources: [ENGINE_WORD + '(?:только )?память', 'режим только память'], action: { type: 'engine', value: 'memory' },
    reply: 'Включён офлайн-режим строго по локальной памяти.' },
  { id: 'doctor', kind: 'W', sources: ['доктор', 'проверь систему', 'диагностика'], action: { type: 'doctor' }, reply: 'Запустила диагностику «Доктор».' },
  { id: 'summon', kind: 'W', sources: ['команда открой', 'открой команду', 'найм помощника', 'нанять помощника'], action: { type: 'summon' },
    reply: 'Открыла окно команды.' },
];

for (const rule of RULES) if (rule.sources) rule.re = compile(rule.kind, rule.sources);

const NEW_TOPIC = /^(?:новая\s+тема|открой\s+новую\s+тему)(?:\s*[:—-]\s*([\s\S]*?))?[.!]*$/iu;
const TOPIC_NO = /^(?:переключись\s+на\s+тему|тема)\s+(\d{1,9})[.!]*$/u;

// ctx: { brief (the stored brief flag), topics (topic rows in list order) }.
// Returns { id, action, reply } or null.
export function matchLocalCmd(text, ctx = {}) {
  if (typeof text !== 'string') return null;
  const original = text.trim();
  const message = original.toLowerCase();
  if (message === '') return null;
  for (const rule of RULES) {
    if (rule.id === 'new-topic') {
      const m = NEW_TOPIC.exec(original);
      if (m) {
        const title = m[1] && m[1].trim() !== '' ? m[1].trim() : null;
        return { id: rule.id, action: { type: 'newTopic', title }, reply: 'Открыла новую чистую тему.' };
      }
      continue;
    }
    if (rule.id === 'topic') {
      const m = TOPIC_NO.exec(message);
      if (!m) continue;
      const n = Number(m[1]);
      const topics = Array.isArray(ctx.topics) ? ctx.topics : [];
      const row = topics[n - 1] || topics.find((t) => Number(t.topic_no) === n);
      if (!row) continue;
      return { id: rule.id, action: { type: 'topic', topicNo: Number(row.topic_no) },
        reply: 'Переключила на тему «' + (row.title || 'Основная') + '».' };
    }
    if (!rule.re.test(message)) continue;
    if (rule.id === 'unmute') {
      const brief = ctx.brief !== false;
      return { id: rule.id, action: { type: 'voiceMode', value: brief ? 'brief' : 'full' },
        reply: brief ? 'Голос включён, Сэр (режим «бриф»).' : 'Голос включён, Сэр.' };
    }
    return { id: rule.id, action: { ...rule.action }, reply: rule.reply };
  }
  return null;
}

// Actions a model's tag may carry out by itself: those that only change how the page looks or
// sounds. Everything else (work mode, engine, recognition, voice, topics) waits for the user.
const PRESENTATION = new Set(['voiceMode', 'view', 'panel', 'side', 'settings', 'theme', 'doctor', 'summon']);

export function actsFromModel(action) {
  return Boolean(action) && PRESENTATION.has(action.type);
}

// Whole words anywhere in a message: the phrase ends at a word end as well, so "выключи звук"
// is not found in "выключи звуковые уведомления".
function wholeWords(sources) {
  return new RegExp(compile('C', sources).source + END, 'u');
}

// Voice-mode words anywhere in an ordinary message; the first match wins.
const VOICE_WORDS = [
  ['silent', wholeWords(['(?:включи|поставь) режим тишины', 'выключи (?:голос|звук)'])],
  ['full', wholeWords(['(?:включи|поставь) полный режим', 'режим(?: голоса)? полный', '(?:выключи|отключи)(?: режим)?(?: голоса)? бриф'])],
  ['brief', wholeWords(['(?:включи|поставь|режим(?: голоса)?) бриф'])],
];

export function voiceWordsIn(text) {
  const message = String(text || '').toLowerCase();
  for (const [mode, re] of VOICE_WORDS) if (re.test(message)) return mode;
  return null;
}
