// The shell's contract and the memory's rule for taking it off again must agree: whatever the
// mode and voice settings, stripping the contract from a turn text gives back the user's words.
#include <gtest/gtest.h>

#include "app/shell_contract.h"
#include "topics/topics.h"

namespace tolva::shell {
namespace {

TEST(ShellContractStrip, EveryModeAndVoiceSettingStripsBackToTheUsersWords) {
  const std::string words = "Напомни завтра про [скобки]\nи вторую строку";
  for (const char* mode : {"chat", "plan", "act", "unknown"}) {
    for (const bool speak : {false, true}) {
      for (const bool brief : {false, true}) {
        const std::string turn = format_shell_contract_prompt(mode, speak, brief, words);
        ASSERT_NE(turn, words);
        EXPECT_EQ(topics::strip_shell_contract_prefix(turn), words) << mode << speak << brief << "\n" << turn;
      }
    }
  }
}

}  // namespace
}  // namespace tolva::shell
