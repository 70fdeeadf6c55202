/*
 * Checks that control and invisible characters come out as [U+XXXX] while tab, newline and
 * Cyrillic pass unchanged, and that cap_meta_field sanitizes first and then counts characters, not
 * bytes.
 */
#include <gtest/gtest.h>

#include "agents/text_guard.h"

namespace tolva::agents {
namespace {

TEST(TextGuard, MakesControlsVisible) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"tab\tand\nline, Кириллица", "tab\tand\nline, Кириллица"},
      {"a\rb", "a[U+000D]b"},
      {"\x01\x7f", "[U+0001][U+007F]"},
      {"\xC2\x85", "[U+0085]"},
      {"zero\xE2\x80\x8Bwidth", "zero[U+200B]width"},
      {"\xE2\x80\xAEoverride", "[U+202E]override"},
      {"\xEF\xBB\xBF", "[U+FEFF]"},
      {"\xF3\xA0\x81\x81", "[U+E0041]"},
      {"\xC2\xAD\xE1\x85\xA0", "[U+00AD][U+1160]"},
      {"\xE2\x80\xAA\xE2\x81\xA9", "[U+202A][U+2069]"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_control_chars(c.in), c.out) << c.in;
}

TEST(TextGuard, CapCountsCharactersAfterSanitizing) {
  std::string s256(256, 'x');
  EXPECT_EQ(cap_meta_field(s256, 256), s256);
  std::string s300;
  for (int i = 0; i < 300; ++i) s300 += "ж";
  std::string expected;
  for (int i = 0; i < 256; ++i) expected += "ж";
  EXPECT_EQ(cap_meta_field(s300, 256), expected + "…");
  // Each carriage return becomes the eight characters [U+000D], so the 16 sanitized ones are cut
  // at 8 and the ellipsis comes on top of the limit.
  EXPECT_EQ(cap_meta_field("\r\r", 8), "[U+000D]…");
}

}  // namespace
}  // namespace tolva::agents
