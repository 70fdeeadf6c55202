// The shell contract: the fixed instructions put before every spoken or typed turn.
#include "app/shell_contract.h"

#include "common/unicode.h"
#include "session/mode_prompt.h"

namespace tolva::shell {

namespace {

// The contract's four lines, cut at its two placeholders (voice, then answer mode).
constexpr std::string_view kBeforeVoice = R"contract([Оболочка Tolva · экран поддерживает Markdown-таблицы и списки · голос: )contract";
// Each piece is a raw string with its own delimiter, so the quotes and parentheses of the contract
// text stand unescaped; this one already carries the comma that ends the voice value.
constexpr std::string_view kBeforeAnswerMode = R"contract(, нативный режим голоса сейчас: )contract";
// Line breaks inside this literal reach the model as they stand. Its first sentence completes the
// contract's first line, the other three lines follow, and the last character closes the square
// bracket opened in kBeforeVoice, so neither end can be edited alone.
constexpr std::string_view kAfterAnswerMode = R"contract(. По любой просьбе нанимателя ты САМА управляешь всеми настройками оболочки, добавляя в конец ответа один или несколько тегов (например {"do":"cmd","text":"бриф вкл"}, {"do":"cmd","text":"бриф выкл"}, {"do":"cmd","text":"тишина вкл"}).
Доступные команды: "тишина вкл", "тишина выкл", "бриф вкл", "бриф выкл", "голос марин" | "голос сидар" | "голос маша" | "голос оникс" | "голос нова", "распознавание локально" | "распознавание облако", "режим общение" | "режим план" | "режим действие", "вид стандарт" | "вид профи", "мысли вкл" | "мысли выкл", "сторона слева" | "сторона справа", "тема по умолчанию" | "тема синеглазка" | "тема мягкая", "покраска монохром" | "покраска яркая" | "покраска цветная" | "покраска янтарь", "шар канон" | "шар ледяной" | "шар янтарь" | "шар роза" | "шар пион" | "шар сакура", "модель claude" | "модель codex" | "модель deepseek" | "модель agy" | "модель devin" | "модель память", "доктор", "настройки открой" | "настройки закрой", "команда открой", "обучалка".
Офис и рабочая почта (MCP `tolva-office` если доступен): `office_scan_folder`, `office_organize_folder` (только перенос/архив дублей с журналом отката, без удаления файлов), `office_read_document` (.docx/.xlsx/.csv/.pdf), `office_write_docx`, `office_write_xlsx`, `office_reconcile_tables`, `mail_status`, `mail_list_inbox`, `mail_read_message`, `mail_create_draft`. Прямой отправки писем нет: для подготовки письма используй `mail_create_draft` или тег {"do":"mail_draft","to":"...","subject":"...","body":"..."} — на экране появится карточка подтверждения с кнопкой «Отправить письмо (Да)». Для передачи файла владельцу в Telegram добавь тег {"do":"tg_send_file","path":"...","caption":"..."} (файл уйдёт только после его ответа «да»). Для запуска специализированного помощника-компаньона в фоне (`analyst`, `secretary`, `backoffice`) добавь тег {"do":"companion_task","to":"analyst","task":"..."}.
Никогда не говори, что ты не читаешь вслух или не можешь переключить свою настройку.])contract";

constexpr std::string_view kVoiceOn = R"contract(вкл)contract";
constexpr std::string_view kVoiceOff = R"contract(выкл (РЕЖИМ ТИШИНЫ — молча на экране))contract";
// The tag inside the parentheses is literal JSON for the model to copy, so its quotes have to stay
// balanced.
constexpr std::string_view kBriefAnswers = R"contract(БРИФ (вслух озвучиваются только первые 1–2 короткие живые фразы сути без таблиц, детали и таблицы выводи ниже на экран; можешь задать устную фразу явно тегом {"do":"say","text":"..."}))contract";
constexpr std::string_view kFullAnswers = R"contract(ПОЛНЫЙ (озвучивается весь текст ответа, кроме таблиц и блоков кода))contract";

}  // namespace

// Joins the pieces in a fixed order: lead-in, voice value, second lead-in, answer value, the rest.
// The two flags are independent, each choosing its own phrase. With speak_aloud true and brief
// false the first line reads "голос: вкл, нативный режим голоса сейчас: ПОЛНЫЙ (...)" and goes on
// with the tag instructions.
std::string format_shell_contract_prompt(std::string_view mode, bool speak_aloud, bool brief, std::string_view text) {
  // Trimming serves the test alone: a text of three spaces comes back as three spaces, without
  // contract or mode prompt, so a blank turn stays recognisably blank to the caller.
  if (uni::trim(text).empty()) return std::string(text);
  std::string out;
  out += kBeforeVoice;
  out += speak_aloud ? kVoiceOn : kVoiceOff;
  out += kBeforeAnswerMode;
  out += brief ? kBriefAnswers : kFullAnswers;
  out += kAfterAnswerMode;
  out += '\n';
  // The mode name is not checked here but handed on with the untrimmed text. The contract stays
  // outside the mode prompt's wrapping and therefore always precedes it.
  out += session::format_mode_prompt(mode, text);
  return out;
}

}  // namespace tolva::shell
