/*
 * Builds the text sent to the provider for a turn, separates the user's words from what the shell
 * put before them, and words the journal's summary of the prompt.
 */
#include "session/turn_prompt.h"

#include "common/unicode.h"
#include "topics/topics.h"

namespace tolva::session {

namespace {
constexpr std::string_view kSeparator = "\n---\n";
}

std::string build_turn_user_text(const std::vector<vemora::Hit>& hits, const std::vector<std::string>& summaries,
                                 const History& history, std::string_view question) {
  std::string out;
  if (!hits.empty()) {
    out += "память:\n";
    for (const vemora::Hit& hit : hits) out.append("- ").append(utf8::prefix(hit.text, kHitPromptChars)).append("\n");
    out += kSeparator;
  }
  if (!summaries.empty()) {
    out += "сводки прошлых сжатий:\n";
    for (const std::string& summary : summaries) out.append("- ").append(summary).append("\n");
    out += kSeparator;
  }
  if (!history.empty()) {
    out += "история разговора:\n";
    for (const auto& [q, a] : history) out.append("вопрос: ").append(q).append("\nответ: ").append(a).append("\n");
    // The last line already ends in a line break, so the separator leaves an empty line before the
    // dashes.
    out += kSeparator;
  }
  out.append("вопрос: ").append(question);
  return out;
}

// Stripping counts only if it removed more than leading whitespace: for "  hi", a stripped "hi" is
// no shorter than the trimmed question, so the original comes back with its spaces. The result can
// be a view of the caller's text and must not outlive it.
std::string_view users_own_words(std::string_view question) {
  const std::string_view stripped = topics::strip_shell_contract_prefix(question);
  return stripped.size() < uni::trim_start(question).size() ? stripped : question;
}

// Must stay on one line, because read_turn_entry takes the first line break as the end of the
// parts.
std::string prompt_parts_label(size_t core_parts, size_t hits, size_t summaries, size_t pairs) {
  return "ядро[завет суть нрав " + std::to_string(core_parts) + "], память[хитов:" + std::to_string(hits) +
         "], сводки[" + std::to_string(summaries) + "], история[" + std::to_string(pairs) + " ходов], вопрос";
}

}  // namespace tolva::session
