// Reply splitting.
#include "telegram/text_tools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolva::telegram {
namespace {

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

TEST(Utf16Units, CountsAndCutsBetweenCharacters) {
  EXPECT_EQ(utf16_length("aё😀"), 4u);
  EXPECT_TRUE(cut_to_utf16_units("", 4096).empty());
  EXPECT_EQ(cut_to_utf16_units("a😀b", 4096), std::vector<std::string>{"a😀b"});
  // An odd limit: a pair that would straddle the cut moves whole into the next run.
  EXPECT_EQ(cut_to_utf16_units("a😀😀b", 3), (std::vector<std::string>{"a😀", "😀b"}));
  EXPECT_EQ(cut_to_utf16_units("😀😀😀", 3), (std::vector<std::string>{"😀", "😀", "😀"}));
  EXPECT_EQ(cut_to_utf16_units("abcde", 2), (std::vector<std::string>{"ab", "cd", "e"}));
}

TEST(Utf16Units, ShortensWithAVisibleCut) {
  EXPECT_EQ(shorten_to_utf16_units("", 4), "");
  EXPECT_EQ(shorten_to_utf16_units("abcd", 4), "abcd");
  EXPECT_EQ(shorten_to_utf16_units("abcde", 4), "abc…");
  // The pair that would end at the limit's last unit leaves room for the mark instead.
  EXPECT_EQ(shorten_to_utf16_units("ab😀cd", 4), "ab…");
  EXPECT_EQ(shorten_to_utf16_units("😀😀😀", 5), "😀😀…");
}

}  // namespace
}  // namespace tolva::telegram
