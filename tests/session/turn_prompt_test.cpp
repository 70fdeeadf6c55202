// The mode instruction put before a question and the smallest prompt of a turn.
#include "session/mode_prompt.h"
#include "session/turn_prompt.h"

#include <gtest/gtest.h>

namespace tolva::session {
namespace {

// The mode is trimmed before the comparison, tabs and newlines included, and case counts:
// "\tдействие\n" picks the act instruction, while "Plan" matches nothing and the question comes
// back unchanged, its own outer spaces kept.
TEST(FormatModePrompt, PicksTheInstructionByTheTrimmedModeExactly) {
  const std::string plan = "[Режим: ПЛАН — предложи пошаговый план без необратимых действий]\n";
  const std::string act = "[Режим: ДЕЙСТВИЕ — выполняй конкретно по задаче с проверкой]\n";
  struct Case {
    const char* mode;
    std::string want;
  } cases[] = {{"plan", plan + " x "},  {" план ", plan + " x "}, {"act", act + " x "},
               {"\tдействие\n", act + " x "}, {"Plan", " x "},     {"ПЛАН", " x "},
               {"", " x "},               {"chat", " x "}};
  for (const auto& c : cases) EXPECT_EQ(format_mode_prompt(c.mode, " x "), c.want) << c.mode;
}

TEST(TurnUserText, WithNothingRecalledIsTheQuestionAlone) {
  // The question is not trimmed, hence the two spaces after the colon.
  EXPECT_EQ(build_turn_user_text({}, {}, {}, " что нового? "), "вопрос:  что нового? ");
}

}  // namespace
}  // namespace tolva::session
