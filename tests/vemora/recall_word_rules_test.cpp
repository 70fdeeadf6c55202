// The pure text rules of recall: focused snippets and the word tests on questions, tokens and
// candidates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vemora/recall/snippet.h"
#include "vemora/recall/word_tests.h"

namespace tolva::vemora::recall {
namespace {

std::string repeat(std::string_view chunk, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += chunk;
  return s;
}

// A text of `total` characters "x" with `word` written at character `at`.
std::string with_word_at(size_t total, size_t at, std::string_view word) {
  std::string s = repeat("x", at);
  s += " ";
  s += word;
  s += " ";
  s += repeat("x", total - at - word.size() - 2);
  return s;
}

const std::string kEllipsis = "\u2026";

TEST(FocusedSnippet, WindowPlacementAndEllipses) {
  // The word starts one past the blank at 499, so the window starts at 500 − 30.
  const std::string text = with_word_at(1000, 499, "target");
  const std::string got = focused_snippet(text, 90, {"target"});
  EXPECT_EQ(got, kEllipsis + text.substr(470, 90) + kEllipsis);

  const std::string early = with_word_at(1000, 9, "target");
  EXPECT_EQ(focused_snippet(early, 90, {"target"}), early.substr(0, 90) + kEllipsis);

  const std::string late = with_word_at(1000, 980, "target");
  EXPECT_EQ(focused_snippet(late, 90, {"target"}), kEllipsis + late.substr(910));
}

TEST(FocusedSnippet, ShortTextsMissingTermsAndZeroBudget) {
  EXPECT_EQ(focused_snippet("короткий текст", 14, {"нет"}), "короткий текст");
  EXPECT_EQ(focused_snippet("abc", 0, {"a"}), "");
  const std::string cyr = repeat("ж", 200);
  EXPECT_EQ(focused_snippet(cyr, 10, {}), repeat("ж", 10));
  EXPECT_EQ(focused_snippet(cyr, 10, {"нет"}), repeat("ж", 10));
}

TEST(FocusedSnippet, StrictBoundariesThenLooseFallback) {
  const std::string pad = repeat(".", 100);
  struct Case {
    std::string text;
    std::vector<std::string> terms;
    std::string must_contain;  // what the chosen window shows
    std::string name;
  };
  const std::vector<Case> cases = {
      // "art" needs both word boundaries: the whole word at the end wins over "start" and "article".
      {"start article " + pad + " art " + pad, {"art"}, ". art .", "three letters need a whole word"},
      // A stem matches at a word start but not inside a word.
      {"prerecall " + pad + " Recalled " + pad, {"recall"}, "Recalled", "stem at a word start, any case"},
      {"20245 " + pad + " 2024 " + pad, {"2024"}, ". 2024 .", "numbers need a right boundary"},
      {"ПАМЯТЬ " + pad + pad, {"память"}, "ПАМЯТЬ", "Cyrillic folds too"},
      // Nothing matches strictly, so the loose pass takes the substring.
      {pad + "xxartxx" + pad + pad, {"art"}, "xxartxx", "loose pass"},
  };
  for (const auto& c : cases) {
    std::string got = focused_snippet(c.text, 20, c.terms);
    EXPECT_NE(got.find(c.must_contain), std::string::npos) << c.name << ": " << got;
  }
}

TEST(FocusedSnippet, PrefersMoreTermsThenMoreOccurrencesThenEarlier) {
  const std::string gap = repeat("-", 120);
  // One window holds alpha and beta, another alpha alone: both terms win.
  std::string text = "alpha " + gap + " alpha beta " + gap;
  EXPECT_NE(focused_snippet(text, 30, {"alpha", "beta"}).find("alpha beta"), std::string::npos);
  // Equal distinct terms: the window with two occurrences of alpha wins.
  text = "alpha " + gap + " alpha alpha " + gap;
  EXPECT_NE(focused_snippet(text, 30, {"alpha"}).find("alpha alpha"), std::string::npos);
  // A full tie keeps the earlier window.
  text = gap + " alpha " + gap + " alpha " + gap;
  std::string got = focused_snippet(text, 30, {"alpha"});
  EXPECT_EQ(got, kEllipsis + text.substr(121 - 10, 30) + kEllipsis);
}

TEST(WordTests, QuestionTests) {
  struct Case {
    const char* text;
    bool event;
    bool names_file;
  };
  const Case cases[] = {
      {"кто это сделал?", true, false},        {"Кому отправили письмо", true, false},
      {"что решено по бюджету", true, false},  {"что было вчера", false, false},
      {"решено", false, false},                {"кто-нибудь", true, false},
      {"открой notes/todo.md", false, true},   {"что в ~/x", false, false},
      {"что в ~/xy", false, true},             {"файл README.md,", false, true},
      {"в 3/4 случаев", false, false},         {".md", false, false},
      {"«plan.toml»", false, true},            {"что в src/main.rs?", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_event_question(c.text), c.event) << c.text;
    EXPECT_EQ(query_names_file(c.text), c.names_file) << c.text;
  }
}

TEST(WordTests, TokenTests) {
  struct Case {
    const char* token;
    bool task_code;
    bool boilerplate;
  };
  const Case cases[] = {
      {"proj-7", true, false},        {"abc-de-123", true, false},      {"тест-ab-7", true, false},
      {"abc-de-12345678", false, false}, {"ab-c-1", false, false},     {"notes", false, true},
      {"logs", false, true},          {"reports", false, true},         {"reporting", false, true},
      {"indexing", false, true},      {"generalized", false, false},    {"проекта", false, true},
      {"lo", false, false},           {"Log", false, true},             {"logger", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_task_code_lower(c.token), c.task_code) << c.token;
    EXPECT_EQ(is_boilerplate_name_token(c.token), c.boilerplate) << c.token;
  }
}

TEST(WordTests, WholeWordMatches) {
  struct Case {
    const char* haystack;
    const char* needle;
    bool end;
    bool expected;
  };
  const Case cases[] = {
      {"the cat sat", "cat", true, true},   {"concatenate", "cat", true, false},
      {"cats", "cat", false, true},         {"cats", "cat", true, false},
      {"документ 東京タワー", "京タ", true, true}, {"abc", "", false, false},
      // The first occurrence fails; the overlapping one after it qualifies.
      {"aaa-aa", "aa", true, true},         {"xcat cat", "cat", true, true},
      {"мой-кот", "кот", true, true},       {"котик", "кот", true, false},
      // The character before the match is read whole: a Cyrillic letter, a stray continuation byte.
      {"рыжийкот", "кот", true, false},     {"\x80кот", "кот", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches_at_word_boundary(c.haystack, c.needle, c.end), c.expected) << c.haystack << " / " << c.needle;
  }
  EXPECT_TRUE(promise_name_matches("Позвонить Ивану", "", "иван"));
  EXPECT_TRUE(promise_name_matches("", "Письмо ИВАНУ", "иван"));
  EXPECT_FALSE(promise_name_matches("Иван", "", "Иван"));  // the name is not lower-cased
}

TEST(WordTests, SeriesAndFileNodes) {
  EXPECT_TRUE(is_archival_series("History/2023/notes"));
  EXPECT_TRUE(is_archival_series("docs/old/plan"));
  EXPECT_TRUE(is_archival_series("archive/x"));
  EXPECT_FALSE(is_archival_series("golden/plan"));
  EXPECT_FALSE(is_archival_series("docs/older/plan"));

  N n;
  n.source_kind = "file";
  n.series = "persona/Identity.md";
  EXPECT_FALSE(is_general_file_node(n));
  n.series = "docs/plan.md";
  EXPECT_TRUE(is_general_file_node(n));
  n.author_role = "user";
  EXPECT_FALSE(is_general_file_node(n));
  n.author_role.reset();
  n.kernel = true;
  EXPECT_FALSE(is_general_file_node(n));
  n.kernel = false;
  n.source_kind = "say";
  EXPECT_FALSE(is_general_file_node(n));
}

TEST(WordTests, ApproximateAge) {
  EXPECT_EQ(approx_age_days(20240301, 20240315), 14);
  EXPECT_EQ(approx_age_days(20240315, 20240301), 0);
  EXPECT_EQ(approx_age_days(0, 20240301), 30);
  EXPECT_EQ(approx_age_days(20240301, -1), 30);
  EXPECT_EQ(approx_age_days(20240228, 20240301), 2);
  EXPECT_EQ(approx_age_days(20231231, 20240101), 1);
  // Fields are not validated: month 13 of 2024 counts on into 2025.
  EXPECT_EQ(approx_age_days(20241231, 20241301), 1);
}

}  // namespace
}  // namespace tolva::vemora::recall
