// Bot-token masking and reply splitting.
#include "telegram/text_tools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolva::telegram {
namespace {

const std::string kTail35(35, 'A');
const std::string kMarker(kTokenMarker);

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

std::string repeat(const std::string& unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

struct SplitCase {
  const char* name;
  std::string text;
  size_t limit;
  std::vector<std::string> expected;
};

class SplitMessageChunks : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitMessageChunks, CutsIntoAcceptedPieces) {
  const SplitCase& c = GetParam();
  EXPECT_EQ(split_message_chunks(c.text, c.limit), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitMessageChunks,
    ::testing::Values(
        SplitCase{"blank_text", " \n\t\u3000 ", 3900, {}},
        SplitCase{"trimmed_short_text", "  привет\r\n", 3900, {"привет"}},
        SplitCase{"exactly_3900", std::string(3900, 'a'), 3900, {std::string(3900, 'a')}},
        SplitCase{"one_line_3901", std::string(3901, 'a'), 3900, {std::string(3900, 'a'), "a"}},
        SplitCase{"small_limit_counts_as_200", std::string(250, 'b'), 50, {std::string(200, 'b'), std::string(50, 'b')}},
        SplitCase{"two_lines_of_150", std::string(150, 'x') + "\n" + std::string(150, 'y'), 200,
                  {std::string(150, 'x'), std::string(150, 'y')}},
        SplitCase{"lines_packed_with_bare_newline", repeat(std::string(60, 'c') + "\r\n", 4) + std::string(60, 'd'), 200,
                  {repeat(std::string(60, 'c') + "\n", 2) + std::string(60, 'c'),
                   std::string(60, 'c') + "\n" + std::string(60, 'd')}},
        SplitCase{"empty_line_inside_a_piece_kept",
                  std::string(150, 'e') + "\n\n" + std::string(30, 'f') + "\n" + std::string(100, 'z'), 200,
                  {std::string(150, 'e') + "\n\n" + std::string(30, 'f'), std::string(100, 'z')}},
        SplitCase{"empty_line_starting_a_piece_dropped", std::string(400, 'h') + "\n\n" + std::string(10, 'g'), 200,
                  {std::string(200, 'h'), std::string(200, 'h'), std::string(10, 'g')}},
        // 450 two-byte characters: cut by characters, never inside one, the rest packed on.
        SplitCase{"long_line_cut_by_scalar_values", repeat("я", 450) + "\nконец", 200,
                  {repeat("я", 200), repeat("я", 200), repeat("я", 50) + "\nконец"}},
        SplitCase{"long_line_flushes_current_first", "кратко\n" + repeat("ж", 201), 200,
                  {"кратко", repeat("ж", 200), "ж"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolva::telegram
