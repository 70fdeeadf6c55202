// The JSON writers: key order, UTF-8 output, replacement of bad bytes, the indented form, and
// a round trip through the parser.
#include <gtest/gtest.h>

#include <string>

#include "common/json_reader.h"
#include "common/json_write.h"

namespace tolva::jsonio {
namespace {

// nlohmann::json keeps its keys sorted by byte value, not alphabetically: "B" (0x42) comes before
// "é" (0xC3...), and "Я" (0xD0...) after every ASCII key.
TEST(JsonWrite, CompactTextOrdersKeysByBytesAndKeepsUtf8) {
  nlohmann::json value;
  value["b"] = 1;
  value["Я"] = "Привет 🙂";
  value["a"] = {{"é", nullptr}, {"B", false}};
  value["ctl"] = std::string("q\"\\\x01\n", 5);
  EXPECT_EQ(write_compact(value),
            R"({"a":{"B":false,"é":null},"b":1,"ctl":"q\"\\\u0001\n","Я":"Привет 🙂"})");
}

TEST(JsonWrite, InvalidUtf8BecomesReplacementCharacter) {
  // The literal is split after \xFF because the hex digit "b" would otherwise join the escape.
  // \xD0 starts a two-byte character that never finishes, so it is replaced just like the stray
  // \xFF.
  const nlohmann::json value = {{"t", std::string("a\xFF" "b\xD0")}};
  EXPECT_EQ(write_compact(value), "{\"t\":\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"}");
  nlohmann::ordered_json ordered;
  ordered["t"] = std::string("\xC3");
  EXPECT_EQ(write_pretty(ordered), "{\n  \"t\": \"\xEF\xBF\xBD\"\n}");
}

// ordered_json keeps insertion order, but the body is built as a plain nlohmann::json, so its keys
// are already sorted when it is stored in the record.
TEST(JsonWrite, RecordsKeepDeclaredOrderAndBodiesStaySorted) {
  nlohmann::ordered_json record;
  record["v"] = 1;
  record["id"] = "1-2";
  record["body"] = nlohmann::json{{"z", 1}, {"a", {{"y", 2}, {"b", 3}}}};
  record["created_at"] = "2026-12-31T02:00:00+00:00";
  EXPECT_EQ(write_compact(record),
            R"({"v":1,"id":"1-2","body":{"a":{"b":3,"y":2},"z":1},"created_at":"2026-12-31T02:00:00+00:00"})");
}

TEST(JsonWrite, PrettyFormForFiles) {
  nlohmann::ordered_json draft;
  draft["to"] = "a@b";
  // Empty containers must print as [] and {} on one line, while a filled array takes one line per
  // element.
  draft["attachments"] = nlohmann::ordered_json::array();
  draft["ids"] = {1, 2};
  draft["in_reply_to"] = nullptr;
  draft["meta"] = nlohmann::ordered_json::object();
  EXPECT_EQ(write_pretty(draft),
            "{\n  \"to\": \"a@b\",\n  \"attachments\": [],\n  \"ids\": [\n    1,\n    2\n  ],\n"
            "  \"in_reply_to\": null,\n  \"meta\": {}\n}");
}

TEST(JsonWrite, RoundTripThroughTheParser) {
  // The integers sit at the ends of the 64-bit ranges, where a detour through double would lose
  // digits.
  const nlohmann::json value = {
      {"text", "Жёлтый \"чай\"\t\\ 🙂\x7f"},
      {"big", UINT64_MAX},
      {"low", INT64_MIN},
      {"float", 0.1},
      {"whole_float", 2.0},
      {"nested", {{"list", {true, nullptr, -0.5, "x"}}, {"empty", nlohmann::json::object()}}},
  };
  for (const std::string& text : {write_compact(value), write_pretty(value)}) {
    auto tree = parse(text);
    ASSERT_TRUE(tree.has_value()) << text << ": " << tree.error();
    EXPECT_EQ(to_json(*tree), value) << text;
    // nlohmann::json treats 2 and 2.0 as equal, so the text is compared too: it tells them apart.
    EXPECT_EQ(write_compact(to_json(*tree)), write_compact(value));
  }
  // A float stays a float through the round trip, so an integer field still refuses it.
  auto whole = parse(write_compact(value));
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->find("whole_float")->kind, Kind::floating);
}

}  // namespace
}  // namespace tolva::jsonio
