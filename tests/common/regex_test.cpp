// The PCRE2 layer: Unicode classes, group offsets, iteration, replacement, and limits that turn a
// runaway pattern into "no match" instead of a hang or a crash.
#include <gtest/gtest.h>

#include <thread>

#include "common/regex.h"

namespace tolva {
namespace {

TEST(Regex, UnicodeClassesAndBoundariesFollowUnicode) {
  struct Case {
    const char* pattern;
    const char* subject;
    const char* expected;  // nullptr: no match
  };
  const Case cases[] = {
      {"\\d+", "номер ٣٤ и 12", "٣٤"},           // \d takes Unicode decimal digits
      {"\\bмир\\b", "привет, мир!", "мир"},         // \b around Cyrillic letters
      {"\\bмир\\b", "мирный", nullptr},
      {"\\p{L}+", "42 Ёжик", "Ёжик"},
      {"\\s+", "a\u00a0b", "\u00a0"},               // no-break space is white space
      {"[А-ЯЁ]{2}", "абв ГДЕ", "ГД"},
  };
  for (const auto& c : cases) {
    Regex re = Regex::constant(c.pattern);
    auto m = re.find(c.subject);
    if (!c.expected) {
      EXPECT_FALSE(m) << c.pattern << " on " << c.subject;
    } else {
      ASSERT_TRUE(m) << c.pattern << " on " << c.subject;
      EXPECT_EQ(m->group(), c.expected);
    }
  }
}

TEST(Regex, GroupsCarryByteOffsetsAndUnsetGroupsAreReported) {
  Regex re = Regex::constant("(\\d\\d)\\.(\\d\\d)(?:\\.(\\d+))?");
  std::string subject = "к 01.06 и 02.07.2024";
  auto first = re.find(subject);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->begin(0), std::string("к ").size());
  EXPECT_EQ(first->group(1), "01");
  EXPECT_EQ(first->group(2), "06");
  EXPECT_FALSE(first->matched(3));
  EXPECT_EQ(first->group(3), "");
  auto second = re.find(subject, first->end(0));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->group(3), "2024");
  EXPECT_EQ(re.group_count(), 3u);
  // A start offset inside a multi-byte character is refused, not misread.
  EXPECT_FALSE(Regex::constant("\\w").find("ж", 1));
}

TEST(Regex, IterationAndReplacement) {
  Regex words = Regex::constant("\\w+");
  auto all = words.find_all("раз, два;три");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].group(), "три");

  // Empty matches advance by whole characters and never split one.
  Regex empty = Regex::constant("x*");
  EXPECT_EQ(empty.find_all("жж").size(), 3u);
  EXPECT_EQ(empty.replace_all("жж", "-"), "-ж-ж-");

  int seen = 0;
  words.for_each("a b c d", [&](const RegexMatch&) { return ++seen < 2; });
  EXPECT_EQ(seen, 2);

  Regex date = Regex::constant("(\\d{4})-(\\d\\d)");
  EXPECT_EQ(date.replace_all("2024-05 и 2025-01", "$2/$1 $$ ${1}"), "05/2024 $ 2024 и 01/2025 $ 2025");
  EXPECT_EQ(date.replace_all("2024-05",
                             [](const RegexMatch& m) {
                               std::string out("<");
                               out += m.str(2);
                               out += ">";
                               return out;
                             }),
            "<05>");
}

TEST(Regex, FullMatchOptionsAndCompileErrors) {
  EXPECT_TRUE(Regex::constant("PROJ-\\d+").full_match("PROJ-7"));
  EXPECT_FALSE(Regex::constant("PROJ-\\d+").full_match("PROJ-7 done"));
  EXPECT_TRUE(Regex::constant("иван", {.case_insensitive = true}).contains("ИВАН"));
  EXPECT_EQ(Regex::constant("^b", {.multiline = true}).find("a\nb")->begin(0), 2u);
  auto bad = Regex::compile("(unclosed");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("регулярное выражение"), std::string::npos);
}

TEST(Regex, RunawayPatternsAndBadInputReadAsNoMatch) {
  // Catastrophic backtracking: the limit stops it and the call reports no match.
  Regex evil = Regex::compile("^(a+)+$", {.match_limit = 100'000}).value();
  std::string subject(40, 'a');
  subject += '!';
  EXPECT_FALSE(evil.find(subject));
  // Invalid UTF-8 in the subject is no match, not undefined behaviour.
  EXPECT_FALSE(Regex::constant("a").find("\xff" "a"));
  // A megabyte of blanks against a line pattern finishes with no match.
  Regex line = Regex::constant("^\\s*[-*+]\\s+\\[([^\\[\\]]{1,40})\\]\\s+(.+?)\\s*$");
  EXPECT_FALSE(line.find(std::string(1 << 20, ' ')));
}

TEST(Regex, SharedPatternMatchesFromManyThreads) {
  static const Regex re = Regex::constant("(\\d+)-(\\d+)");
  std::vector<std::jthread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &good] {
      for (int i = 0; i < 200; ++i) {
        std::string s = "x " + std::to_string(t) + "-" + std::to_string(i);
        auto m = re.find(s);
        if (m && m->group(1) == std::to_string(t) && m->group(2) == std::to_string(i)) ++good;
      }
    });
  }
  threads.clear();
  EXPECT_EQ(good.load(), 8 * 200);
}

}  // namespace
}  // namespace tolva
