// Bot-token masking.
#include "harness/bot_token.h"

#include <gtest/gtest.h>

#include <string>

namespace tolva::harness {
namespace {


const std::string kTail35(35, 'A');
const std::string kMarker(kBotTokenMarker);

struct RedactCase {
  const char* name;
  std::string text;
  std::string known;
  std::string expected;
};

class RedactBotToken : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactBotToken, MasksTokenShapedRunsAndTheKnownToken) {
  const RedactCase& c = GetParam();
  EXPECT_EQ(redact_bot_token(c.text, c.known), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RedactBotToken,
    ::testing::Values(
        RedactCase{"bare_token_no_known", "t=123456789:" + kTail35 + " end", "", "t=" + kMarker + " end"},
        RedactCase{"api_path_keeps_bot", "https://api.telegram.org/bot123456789:" + kTail35 + "/getUpdates", "",
                   "https://api.telegram.org/bot" + kMarker + "/getUpdates"},
        RedactCase{"bot_in_any_case_at_start", "BoT123456789:" + kTail35, "", "BoT" + kMarker},
        RedactCase{"robot_is_a_word_not_a_path", "robot123456789:" + kTail35, "", "robot123456789:" + kTail35},
        RedactCase{"letter_before_digits", "x123456789:" + kTail35, "", "x123456789:" + kTail35},
        RedactCase{"thirteen_digits", std::string(13, '1') + ":" + std::string(40, 'a'), "",
                   std::string(13, '1') + ":" + std::string(40, 'a')},
        RedactCase{"twelve_digits", std::string(12, '1') + ":" + std::string(40, 'a'), "", kMarker},
        RedactCase{"five_digits", "12345:" + std::string(40, 'a'), "", "12345:" + std::string(40, 'a')},
        RedactCase{"tail_27", "123456:" + std::string(27, 'a') + ".", "", "123456:" + std::string(27, 'a') + "."},
        RedactCase{"tail_28_with_dash_and_underscore", "(123456:" + std::string(26, 'a') + "-_)", "",
                   "(" + kMarker + ")"},
        RedactCase{"known_token_twice", "key sekret and sekret again", "  sekret  ",
                   "key " + kMarker + " and " + kMarker + " again"},
        RedactCase{"blank_known_token_ignored", "nothing here", "   ", "nothing here"},
        RedactCase{"cyrillic_around", "токен 123456:" + std::string(30, 'Z') + " — ок", "",
                   "токен " + kMarker + " — ок"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolva::harness
