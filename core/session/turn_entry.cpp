// Writing and reading the text of a journal "turn" entry.
#include "session/turn_entry.h"

namespace tolva::session {

namespace {

constexpr std::string_view kPartsPrefix = "части промпта: ";
constexpr std::string_view kQuestionPrefix = "вопрос: ";
// The leading line break makes the marker match only at the start of a line, not in the middle of
// the question's text.
constexpr std::string_view kAnswerLine = "\nответ: ";
constexpr std::string_view kAnswerPrefix = "ответ: ";
// Older journals put this line between question and answer, with no parts line.
constexpr std::string_view kOldSeparator = "\n---\n";

std::string_view without_prefix(std::string_view text, std::string_view prefix) {
  if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

// Skips the first line whole, so parts must hold no line break: with one, the text after it would
// not start with the question prefix and the entry would read as none.
std::optional<TurnEntry> read_current_form(std::string_view text) {
  const size_t line_end = text.find('\n');
  if (line_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(line_end + 1);
  if (!rest.starts_with(kQuestionPrefix)) return std::nullopt;
  rest.remove_prefix(kQuestionPrefix.size());
  const size_t split = rest.find(kAnswerLine);
  if (split == std::string_view::npos) return std::nullopt;
  return TurnEntry{std::string(rest.substr(0, split)), std::string(rest.substr(split + kAnswerLine.size()))};
}

// Cuts at the first separator, which also takes the line break before the answer. Both "вопрос:
// a\n---\nответ: b" and "a\n---\nb" give question "a" and answer "b".
std::optional<TurnEntry> read_old_form(std::string_view text) {
  const size_t split = text.find(kOldSeparator);
  if (split == std::string_view::npos) return std::nullopt;
  return TurnEntry{std::string(without_prefix(text.substr(0, split), kQuestionPrefix)),
                   std::string(without_prefix(text.substr(split + kOldSeparator.size()), kAnswerPrefix))};
}

}  // namespace

// Question and answer go in unescaped, so read_current_form relies on this exact order of markers
// to part them again.
std::string turn_entry_text(std::string_view parts, std::string_view question, std::string_view answer) {
  std::string text(kPartsPrefix);
  text.append(parts).append("\n").append(kQuestionPrefix).append(question).append(kAnswerLine).append(answer);
  return text;
}

// The opening prefix alone picks the form. A text that starts with it but is malformed gives none
// and is not retried as the old form, even if it contains that separator.
std::optional<TurnEntry> read_turn_entry(std::string_view text) {
  if (text.starts_with(kPartsPrefix)) return read_current_form(text);
  return read_old_form(text);
}

}  // namespace tolva::session
