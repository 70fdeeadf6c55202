// Query coverage groups: the group merge, groups from plain and CJK questions, the required
// count, question names and the coverage test with its whole-word and word-start rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vemora/recall/coverage.h"

namespace tolva::vemora::recall {
namespace {

QueryCoverage coverage_of(const std::string& question, const std::vector<std::string>& final_terms,
                          bool enabled = true) {
  QuestionTerms q = question_terms(question, true);
  return build_coverage(final_terms, q, question, enabled);
}

TEST(CoverageGroups, MergeJoinsTheFirstGroupThatSharesAText) {
  GroupMerger groups;
  groups.merge({"a", "b"});
  groups.merge({"c"});
  groups.merge({"d", "c"});       // joins the group of "c", in the new group's order
  groups.merge({"e"});            // shares nothing: a group of its own
  groups.merge({"x", "e", "a"});  // shares with two groups: the first one absorbs it
  groups.merge({"e", "y"});       // "e" is now in the first group too: the first one takes it
  groups.merge({"z", "z"});       // a new group keeps each text once
  groups.merge({});               // an empty group adds nothing
  EXPECT_EQ(std::move(groups).take(),
            (std::vector<ConceptGroup>{{"a", "b", "x", "e", "y"}, {"c", "d"}, {"e"}, {"z"}}));
}

TEST(CoverageGroups, GroupsRequiredCountAndNames) {
  // Stems shared by two words make one group; words under four characters and filler words none.
  QueryCoverage c = coverage_of("reports and reporting", {"reports", "reporting", "and", "давайте", "короче"});
  ASSERT_EQ(c.groups.size(), 1u);
  EXPECT_EQ(c.groups[0][0], "reports");
  EXPECT_NE(std::find(c.groups[0].begin(), c.groups[0].end(), "reporting"), c.groups[0].end());
  EXPECT_EQ(c.required, 1u);

  QueryCoverage three = coverage_of("бюджет отдела продаж", {"бюджет", "отдела", "продаж"});
  EXPECT_EQ(three.groups.size(), 3u);
  EXPECT_EQ(three.required, 1u);
  QueryCoverage four = coverage_of("бюджет отдела продаж весной", {"бюджет", "отдела", "продаж", "весной"});
  EXPECT_EQ(four.groups.size(), 4u);
  EXPECT_EQ(four.required, 2u);

  // Names: capitalised tokens over two characters that are no filler words.
  QueryCoverage names = coverage_of("Давайте Короче, что сказала Анна Ивановой в Москве? Ок", {"сказала"});
  EXPECT_EQ(names.names, (std::vector<std::string>{"анна", "ивановой", "москве"}));

  QueryCoverage off = coverage_of("бюджет отдела продаж весной", {"бюджет", "отдела", "продаж", "весной"}, false);
  EXPECT_TRUE(off.groups.empty());
  EXPECT_TRUE(off.covers("совсем другой текст"));
}

TEST(CoverageTest, NamesAndGroupsMatchAsTheRulesSay) {
  QueryCoverage c;
  c.groups = {{"бюджет"}, {"2023"}, {"отдел"}, {"продаж"}};
  c.required = 2;
  c.names = {"анна", "иванов", "r2d2"};
  const struct {
    const char* text;
    bool covered;
  } cases[] = {
      {"анна пришла", true},                    // a four-letter name as a whole word
      {"аннабель пришла", false},               // … and not inside a longer word
      {"встреча с ивановым", true},             // a longer name at the start of an inflected form
      {"встреча с петроивановым", false},       // … but only at a word start
      {"робот r2d2 уехал", true},               // a name with a digit matches whole
      {"робот r2d2x уехал", false},
      {"бюджет 2023 года", true},               // two groups
      {"бюджет 20231 года", false},             // a number matches as a whole word only
      {"бюджетный план отделения", true},       // word-start prefixes of two groups
      {"один бюджет", false},                   // one group of the two required
      {"", false},
  };
  for (const auto& t : cases) EXPECT_EQ(c.covers(t.text), t.covered) << t.text;

  c.required = 1;
  EXPECT_TRUE(c.covers("один бюджет"));
  c.groups.clear();
  EXPECT_TRUE(c.covers("ничего общего"));  // no groups: everything covers
}

TEST(CoverageTest, CjkQuestionsGroupTheirBigrams) {
  const std::string question = "会议 预算 api";
  QuestionTerms q = question_terms(question, true);
  ASSERT_TRUE(q.cjk);
  ASSERT_FALSE(q.bigrams.empty());
  QueryCoverage c = build_coverage(q.current, q, question, true);
  // All bigrams form one group, so any single bigram satisfies it.
  bool one_bigram_group = false;
  for (const auto& g : c.groups) one_bigram_group |= g == q.bigrams;
  EXPECT_TRUE(one_bigram_group);
  ASSERT_EQ(c.required, 1u);
  EXPECT_TRUE(c.covers(q.bigrams.back() + "的时间"));
  EXPECT_TRUE(c.covers("the api docs"));
  EXPECT_FALSE(c.covers("nothing of the sort"));
}

}  // namespace
}  // namespace tolva::vemora::recall
