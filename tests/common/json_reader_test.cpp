// The JSON text parser: error texts and their positions, numbers kept exact, UTF-8 checks,
// the depth limit, member order and duplicates, and conversion to nlohmann::json.
#include <gtest/gtest.h>

#include <string>

#include "common/json_reader.h"
#include "support/error_of.h"

namespace tolva::jsonio {
namespace {

using testing::error_of;

// `what` only labels the row in failure output. `error` is compared whole, so a row fixes the
// wording as well as the reported line and column.
struct BadText {
  const char* what;
  std::string text;
  std::string error;
};

TEST(JsonParse, RefusesMalformedTextWithPosition) {
  const BadText cases[] = {
      {"empty input", "", "EOF while parsing a value at line 1 column 0"},
      {"only spaces", "   ", "EOF while parsing a value at line 1 column 3"},
      {"bare word", "x", "expected value at line 1 column 1"},
      {"cut array", "[1,2", "EOF while parsing a list at line 1 column 4"},
      {"missing comma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"array trailing comma", "[1,]", "trailing comma at line 1 column 4"},
      {"missing colon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"number key", "{1:2}", "key must be a string at line 1 column 2"},
      {"cut object", "{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"object trailing comma", "{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"members without comma", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"cut string", "\"abc", "EOF while parsing a string at line 1 column 4"},
      {"unknown escape", "\"a\\qb\"", "invalid escape at line 1 column 4"},
      {"bad hex escape", "\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"lone high surrogate", "\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"lone low surrogate", "\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
      {"raw control character", "\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"invalid UTF-8 byte", "\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      {"UTF-8 cut in half", "\"\xD0\"", "invalid unicode code point at line 1 column 2"},
      {"encoded surrogate", "\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"leading zero", "01", "invalid number at line 1 column 2"},
      {"fraction without digits", "1.", "invalid number at line 1 column 2"},
      {"exponent without digits", "2e+", "invalid number at line 1 column 3"},
      {"overflowing float", "1e400", "number out of range at line 1 column 5"},
      {"cut literal", "tru", "EOF while parsing a value at line 1 column 3"},
      {"misspelt literal", "nul1", "expected ident at line 1 column 4"},
      {"second value", "{} x", "trailing characters at line 1 column 4"},
      {"second value on a later line", "{}\n\n  ]", "trailing characters at line 3 column 3"},
      {"fault on the second line", "{\n  \"a\": x\n}", "expected value at line 2 column 8"},
  };
  // The ASSERT ends the test at the first text that parses, because error() may only be read from
  // a failed result. A wrong message is just recorded and the loop goes on.
  for (const BadText& c : cases) {
    auto parsed = parse(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.what;
    EXPECT_EQ(parsed.error(), c.error) << c.what;
  }
}

TEST(JsonParse, KeepsNumbersExactAndRemembersFloatLiterals) {
  // A non-negative integer is held in `uint`, a negative one in `sint` and a floating value in
  // `number`. The two members that do not apply stay zero. `negative` marks the use of `sint`, so
  // it stays false for floating values below zero.
  struct Case {
    std::string text;
    Kind kind;
    bool negative;
    uint64_t uint;
    int64_t sint;
    double number;
  };
  // An integer literal keeps its exact value from INT64_MIN up to UINT64_MAX. One step beyond
  // either end, such as 18446744073709551616, turns it into a floating value instead of an error.
  // A fraction or an exponent makes a literal floating even when its value is whole, as in 1.0 and
  // 1e3. 1e-400 underflows to 0.0 and is accepted, unlike the overflowing 1e400 above.
  const Case cases[] = {
      {"5", Kind::integer, false, 5, 0, 0},
      {"-5", Kind::integer, true, 0, -5, 0},
      {"-0", Kind::integer, false, 0, 0, 0},
      {"18446744073709551615", Kind::integer, false, UINT64_MAX, 0, 0},
      {"-9223372036854775808", Kind::integer, true, 0, INT64_MIN, 0},
      {"18446744073709551616", Kind::floating, false, 0, 0, 18446744073709551616.0},
      {"-9223372036854775809", Kind::floating, false, 0, 0, -9223372036854775809.0},
      {"1.0", Kind::floating, false, 0, 0, 1.0},
      {"1e3", Kind::floating, false, 0, 0, 1000.0},
      {"-1.5E-2", Kind::floating, false, 0, 0, -0.015},
      {"1e-400", Kind::floating, false, 0, 0, 0.0},
  };
  // All five members are compared for every row, so a value left behind in a member that does not
  // apply to the kind also fails.
  for (const Case& c : cases) {
    auto parsed = parse(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->kind, c.kind) << c.text;
    EXPECT_EQ(parsed->negative, c.negative) << c.text;
    EXPECT_EQ(parsed->uint, c.uint) << c.text;
    EXPECT_EQ(parsed->sint, c.sint) << c.text;
    EXPECT_DOUBLE_EQ(parsed->number, c.number) << c.text;
  }
}

TEST(JsonParse, DecodesEscapesAndKeepsValidUtf8) {
  auto parsed = parse("\"Привет \\u00e9 \\ud83d\\ude42 🙂 \\\"q\\\" \\\\ \\/ \\n\\t\"");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->text, "Привет é 🙂 🙂 \"q\" \\ / \n\t");
  // U+FFFD written as raw bytes is a valid character, not a decoding failure.
  auto replacement = parse("\"\xEF\xBF\xBD\"");
  ASSERT_TRUE(replacement.has_value());
  EXPECT_EQ(replacement->text, "\xEF\xBF\xBD");
}

TEST(JsonParse, LimitsNestingDepth) {
  // Yields `depth` opening brackets followed by as many closing ones, so the bracket that opens
  // level n stands in column n. That is why the refusal at level 129 is reported at column 129.
  const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nested(128)).has_value());
  auto too_deep = parse(nested(129));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(error_of(too_deep), "recursion limit exceeded at line 1 column 129");
  // Objects count as levels too, and a lower limit can be chosen.
  EXPECT_EQ(error_of(parse("{\"a\":{\"b\":[]}}", 2)), "recursion limit exceeded at line 1 column 11");
  // Scalars do not count as levels: the 1 sits inside two objects and passes with a limit of 2,
  // where an array in the same place was refused.
  EXPECT_TRUE(parse("{\"a\":{\"b\":1}}", 2).has_value());
}

TEST(JsonParse, KeepsMembersInOrderWithDuplicatesAndPositions) {
  // The line breaks inside the text let the checks below tell line numbers from columns. The key
  // "b" is given twice with different values, so it is visible which one a lookup or conversion
  // picks.
  auto parsed = parse("{\"b\": 1,\n \"a\": [true, null],\n \"b\": \"x\"}");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  ASSERT_EQ(parsed->keys.size(), 3u);
  EXPECT_EQ(parsed->keys[0].text, "b");
  EXPECT_EQ(parsed->keys[1].text, "a");
  EXPECT_EQ(parsed->keys[2].text, "b");
  EXPECT_EQ(parsed->find("b")->uint, 1u);  // the first of duplicates
  EXPECT_EQ(parsed->find("zz"), nullptr);

  const Node& list = parsed->items[1];
  EXPECT_EQ(parsed->keys[1].end.line, 2u);
  EXPECT_EQ(parsed->keys[1].end.column, 4u);
  EXPECT_EQ(list.begin.line, 2u);
  EXPECT_EQ(list.begin.column, 7u);
  EXPECT_EQ(list.end.column, 18u);
  EXPECT_EQ(list.items[1].begin.column, 14u);
  EXPECT_EQ(parsed->end.line, 3u);
  EXPECT_EQ(parsed->end.column, 10u);

  // Plain access: the last duplicate wins, keys sorted; the ordered form keeps the first place.
  EXPECT_EQ(to_json(*parsed).dump(), R"({"a":[true,null],"b":"x"})");
  EXPECT_EQ(to_ordered_json(*parsed).dump(), R"({"b":"x","a":[true,null]})");
}

TEST(JsonParse, DescribesValuesForErrorTexts) {
  // Floating values are rendered from the parsed number and not from the source spelling, so 1e3
  // is shown as 1000.0, while 1e300 keeps its exponent. Strings are escaped again for display, but
  // Cyrillic letters stay as they are.
  const std::pair<std::string, std::string> cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"300", "integer `300`"},
      {"-7", "integer `-7`"},
      {"1.5", "floating point `1.5`"},
      {"1.0", "floating point `1.0`"},
      {"1e3", "floating point `1000.0`"},
      {"1e300", "floating point `1e300`"},
      {"\"a\\\"b\\n\"", "string \"a\\\"b\\n\""},
      {"\"Жук\"", "string \"Жук\""},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& [text, shown] : cases) {
    auto parsed = parse(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(describe(*parsed), shown) << text;
  }
}

TEST(JsonParse, BuildsTreesFromValuesWithoutPositions) {
  // nlohmann::json turns a braced list into an object when its elements are all pairs starting
  // with a string, and into an array otherwise. The outer list is therefore an object and the
  // value of "list" an array.
  const nlohmann::json value = {{"n", -3}, {"u", 7u}, {"f", 2.5}, {"list", {1, "two", nullptr}}};
  auto tree = from_json(value);
  ASSERT_TRUE(tree.has_value());
  EXPECT_FALSE(tree->begin.known());
  EXPECT_TRUE(tree->find("n")->negative);
  EXPECT_EQ(tree->find("u")->uint, 7u);
  EXPECT_EQ(tree->find("f")->kind, Kind::floating);
  EXPECT_EQ(to_json(*tree), value);

  nlohmann::json deep = 1;
  // Each pass wraps the value in one more array, giving 200 levels, well above the 128 that parse
  // accepts by default.
  for (int k = 0; k < 200; ++k) deep = nlohmann::json::array({deep});
  auto refused = from_json(deep);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(error_of(refused), "recursion limit exceeded");
}

// Every cut and every single-byte change of a rich document either parses or fails with a
// positioned error; none may crash or read past the input (the test build runs under ASan).
TEST(JsonParse, SurvivesCutsAndByteChanges) {
  const std::string doc =
      "{\"a\": [1, -2.5e3, true, false, null],\n \"т\": \"Жук \\u00e9\\ud83d\\ude42\",\n \"o\": {\"k\": {}}}";
  ASSERT_TRUE(parse(doc).has_value());
  // The document closes its outermost object with its last byte, so no shorter prefix is complete
  // and all of them must be refused. The first round passes empty input.
  for (size_t cut = 0; cut < doc.size(); ++cut) {
    // The view shares the buffer of `doc` and has no terminator at the cut, so the parser has to
    // go by the length it is given.
    auto parsed = parse(std::string_view(doc).substr(0, cut));
    ASSERT_FALSE(parsed.has_value()) << cut;
    EXPECT_NE(parsed.error().find(" at line "), std::string::npos) << parsed.error();
  }
  // The set mixes structural characters, pieces of numbers, NUL and newline, which are not allowed
  // raw inside a string, and two bytes that are not valid UTF-8 on their own.
  const char replacements[] = {'\0', '"', '\\', '{', '}', '[', ']', ',', ':', '0', 'e', '\x80', '\xFF', '\n'};
  for (size_t at = 0; at < doc.size(); ++at) {
    for (char r : replacements) {
      std::string changed = doc;
      changed[at] = r;
      auto parsed = parse(changed);
      // A changed document may still be valid, for example when the key "a" becomes "0", so
      // success is accepted and only the form of an error is checked.
      if (!parsed) {
        EXPECT_NE(parsed.error().find(" at line "), std::string::npos) << parsed.error();
      }
    }
  }
}

}  // namespace
}  // namespace tolva::jsonio
