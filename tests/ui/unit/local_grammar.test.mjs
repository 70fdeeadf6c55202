// The local command grammar over its whole table: which phrase triggers which action, in which
// order the rules win, where whole-message rules stop, and Cyrillic word starts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { matchLocalCmd, actsFromModel, voiceWordsIn } from '../../../shell/ui/src/grammar.js';

const TOPICS = [
  { topic_no: 1, title: 'Основная' },
  { topic_no: 7, title: 'Отчёт' },
];

function act(text, ctx = { brief: true, topics: TOPICS }) {
  const m = matchLocalCmd(text, ctx);
  return m ? [m.action.type, m.action.value ?? m.action.topicNo ?? m.action.title ?? null] : null;
}

test('each rule of the table maps its phrases to its action', () => {
  const cases = [
    // voice mode
    ['Тишина!', 'voiceMode', 'silent'], ['тишина вкл', 'voiceMode', 'silent'], ['режим тишины.', 'voiceMode', 'silent'],
    ['молчи', 'voiceMode', 'silent'], ['без звука', 'voiceMode', 'silent'], ['сделай режим тишины', 'voiceMode', 'silent'],
    ['отключи озвучку', 'voiceMode', 'silent'],
    ['тишина выкл', 'voiceMode', 'brief'], ['тишинавыкл', 'voiceMode', 'brief'], ['сними режим тишины', 'voiceMode', 'brief'],
    ['включи звук', 'voiceMode', 'brief'],
    ['полный режим голоса', 'voiceMode', 'full'], ['пожалуйста, включи полный режим', null, null],
    ['пожалуйста включи полный режим', 'voiceMode', 'full'], ['режим голоса полный', 'voiceMode', 'full'],
    ['бриф выкл', 'voiceMode', 'full'], ['отключи режим голоса бриф', 'voiceMode', 'full'], ['читай всё целиком', 'voiceMode', 'full'],
    ['озвучивай полностью!!', 'voiceMode', 'full'],
    ['бриф', 'voiceMode', 'brief'], ['поставь режим голоса бриф вкл', 'voiceMode', 'brief'], ['говори кратко', 'voiceMode', 'brief'],
    // voices: whole message, or a "choose voice" phrase anywhere
    ['Марин', 'voice', 'marin'], ['голос marin', 'voice', 'marin'], ['можешь поставь голос марин сейчас', 'voice', 'marin'],
    ['седар', 'voice', 'cedar'], ['выбери голос cedar', 'voice', 'cedar'],
    ['машу', 'voice', 'masha'], ['голос милена', 'voice', 'masha'], ['локальный', 'voice', 'masha'], ['включи голос локальный', 'voice', 'masha'],
    ['оникс', 'voice', 'onyx'], ['голос nova', 'voice', 'nova'],
    // recognition
    ['распознавание локально', 'stt', 'local'], ['давай stt локальный', 'stt', 'local'], ['микрофон облако', 'stt', 'openai'],
    ['распознаванием openai пожалуйста', 'stt', 'openai'],
    // work mode and view
    ['режим работы общение', 'mode', 'chat'], ['план', 'mode', 'plan'], ['режим действие!', 'mode', 'act'],
    ['вид профи', 'view', 'pro'], ['режим окна стандарт', 'view', 'standard'],
    // topics
    ['Новая тема: Отчёт за МАРТ', 'newTopic', 'Отчёт за МАРТ'], ['НОВАЯ ТЕМА', 'newTopic', null], ['открой новую тему — налоги', 'newTopic', 'налоги'],
    ['тема 2', 'topic', 7], ['переключись на тему 7', 'topic', 7], ['тема 1.', 'topic', 1],
    // panel
    ['убери, пожалуйста, эти мысли', 'panel', false], ['компактный вид окна', 'panel', false], ['мысли выкл', 'panel', false],
    ['покажи мне мысли', 'panel', true], ['расширь панель', 'panel', true],
    ['мысли слева', 'side', 'left'], ['сделай чат справа', 'side', 'left'], ['сторона слева', 'side', 'right'],
    // settings, theme
    ['открой настройки', 'settings', true], ['настройки закрой', 'settings', false], ['закрой опции', 'settings', false],
    ['тема светлая', 'theme', 'light'], ['тема авто', 'theme', 'auto'], ['тема тёмная', 'theme', 'dark'], ['тема по умолчанию', 'theme', 'dark'],
    // engines
    ['модель Claude', 'engine', 'claude'], ['двигатель кодекс', 'engine', 'codex'], ['модель дипсик', 'engine', 'dsh'],
    ['двигатель antigravity', 'engine', 'agy'], ['модель только память', 'engine', 'memory'], ['включи режим только память', 'engine', 'memory'],
    // dialogs
    ['доктор', 'doctor', null], ['проверь систему!', 'doctor', null], ['нанять помощника', 'summon', null], ['команда открой', 'summon', null],
  ];
  for (const [text, type, value] of cases) {
    assert.deepEqual(act(text), type === null ? null : [type, value], text);
  }
});

test('replies follow the table, and unmuting depends on the brief flag', () => {
  assert.equal(matchLocalCmd('тишина!').reply, 'Режим тишины включён, Сэр. Отвечаю только на экране.');
  assert.equal(matchLocalCmd('включи голос', { brief: true }).reply, 'Голос включён, Сэр (режим «бриф»).');
  const full = matchLocalCmd('включи голос', { brief: false });
  assert.deepEqual([full.action.value, full.reply], ['full', 'Голос включён, Сэр.']);
  assert.equal(matchLocalCmd('тема 2', { topics: TOPICS }).reply, 'Переключила на тему «Отчёт».');
  assert.equal(matchLocalCmd('модель только память').reply, 'Включён офлайн-режим строго по локальной памяти.');
  assert.equal(matchLocalCmd('нанять помощника').reply, 'Открыла окно команды.');
});

test('phrases that are not commands go to the model', () => {
  const cases = [
    'тема 3',                       // neither the third row nor a topic numbered 3
    'расскажи про тишина',          // whole-message rule inside a longer text
    'план на завтра',
    'система светлая',              // "тема" only inside another word
    'схема тёмная',
    'помодель claude',              // "модель" only inside another word
    'мыслитель слева',              // "мысли" and "слева" must be neighbouring words
    'новая тема отчёт',             // a title needs ":", "—" or "-"
    '',
    '   ',
  ];
  for (const text of cases) assert.equal(matchLocalCmd(text, { topics: TOPICS.slice(0, 2) }), null, JSON.stringify(text));
});

test('earlier rules win over later ones', () => {
  // "бриф выкл" is the full-voice rule, not the brief one; "тема 2" is a topic, not a theme.
  assert.equal(matchLocalCmd('бриф выкл').id, 'full');
  assert.equal(matchLocalCmd('выключи голос').id, 'silent');
  assert.equal(matchLocalCmd('открой мысли и настройки').id, 'panel-on');
});

test('model tags act by themselves only for presentation', () => {
  const cases = [
    ['вид профи', true], ['мысли слева', true], ['тишина', true], ['бриф', true], ['доктор', true], ['открой настройки', true],
    ['тема светлая', true], ['нанять помощника', true],
    ['режим действие', false], ['модель claude', false], ['распознавание openai', false], ['голос nova', false],
    ['новая тема', false], ['тема 2', false],
  ];
  for (const [text, acts] of cases) assert.equal(actsFromModel(matchLocalCmd(text, { topics: TOPICS }).action), acts, text);
  assert.equal(actsFromModel(null), false);
});

test('voice-mode words inside an ordinary message still switch the mode', () => {
  const cases = [
    ['Включи режим тишины и расскажи про погоду', 'silent'],
    ['пожалуйста выключи звук, я на совещании', 'silent'],
    ['поставь полный режим и прочитай письмо', 'full'],
    ['отключи режим голоса бриф, читай мне отчёт', 'full'],
    ['режим голоса бриф и дай сводку', 'brief'],
    ['расскажи про режимы', null],
    ['бриф по проекту', null],
    // the words are whole words: a longer word that begins with one is no switch
    ['выключи звуковые уведомления на телефоне, как?', null],
    ['выключи голосовой ввод на айфоне', null],
    ['поставь брифинг на девять утра', null],
  ];
  for (const [text, mode] of cases) assert.equal(voiceWordsIn(text), mode, text);
});
