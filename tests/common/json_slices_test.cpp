// The brace scanner of tags in model answers: the offsets it reports for nested, quoted, stray
// and unclosed braces.
#include "common/json_slices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolva {
namespace {

// Copies the text each slice covers into its own string, so the cases compare content; the raw
// offsets are checked in the last test.
std::vector<std::string> slices_of(std::string_view text) {
  std::vector<std::string> out;
  for (const JsonSlice& slice : collect_balanced_json_slices(text)) out.emplace_back(slice.of(text));
  return out;
}

// Braces and quotes inside a JSON string do not count, and an escaped quote does not end that
// string. A quote in the prose opens no string, so the pair after it is still found, just as a
// pair after an unclosed brace is.
TEST(JsonSlices, ReportsTheOutermostPairsInOrder) {
  struct Case {
    const char* label;
    std::string text;
    std::vector<std::string> slices;
  } cases[] = {
      {"none", "просто текст", {}},
      {"two in prose", R"(a {"x":1} b {"y":{"z":2}} c)", {R"({"x":1})", R"({"y":{"z":2}})"}},
      {"brace in a string", R"({"t":"} {"} tail)", {R"({"t":"} {"})"}},
      {"escaped quote", R"({"t":"a\"}b"} {"u":1})", {R"({"t":"a\"}b"})", R"({"u":1})"}},
      {"stray closing brace skipped", R"(} {"a":1})", {R"({"a":1})"}},
      {"lone opening brace hides nothing", R"({ never closed {"a":1})", {R"({"a":1})"}},
      {"unclosed at the end dropped", R"({"a":1} {"b":)", {R"({"a":1})"}},
      {"quotes outside braces are prose", R"(он сказал "ну {"a":"}"})", {R"({"a":"}"})"}},
  };
  for (const Case& c : cases) EXPECT_EQ(slices_of(c.text), c.slices) << c.label;
}

TEST(JsonSlices, OffsetsAreBytesWithTheEndExclusive) {
  const std::string text = "ё{}";
  const auto slices = collect_balanced_json_slices(text);
  ASSERT_EQ(slices.size(), 1u);
  // "ё" takes two bytes in UTF-8, so the braces sit at bytes 2 and 3 and the end is 4.
  EXPECT_EQ(slices[0].start, 2u);
  EXPECT_EQ(slices[0].end, 4u);
}

}  // namespace
}  // namespace tolva
