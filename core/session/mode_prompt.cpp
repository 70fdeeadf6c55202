/*
 * Builds the text of a question by matching the trimmed mode against fixed Russian and English
 * words and prefixing the matching instruction.
 */
#include "session/mode_prompt.h"

#include "common/unicode.h"

namespace tolva::session {

std::string format_mode_prompt(std::string_view mode, std::string_view message) {
  std::string_view key = uni::trim(mode);
  std::string_view instruction;
  if (key == "plan" || key == "план") {
    instruction = "[Режим: ПЛАН — предложи пошаговый план без необратимых действий]";
  } else if (key == "act" || key == "действие") {
    instruction = "[Режим: ДЕЙСТВИЕ — выполняй конкретно по задаче с проверкой]";
  } else {
    // An empty mode or "Plan" also ends here, since case is not folded.
    return std::string(message);
  }
  std::string out(instruction);
  out.push_back('\n');
  out.append(message);
  return out;
}

}  // namespace tolva::session
