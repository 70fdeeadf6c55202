// The pure rules of the semantic search: lens phrases, query word groups and coverage, the
// evidence-span test, the cut of ungrounded causal clauses and the embedding label rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vemora/recall/fts_search.h"
#include "vemora/sem/lens.h"
#include "vemora/sem/query_terms.h"
#include "vemora/sem/sidecar.h"
#include "vemora/sem/verify.h"

namespace tolva::vemora::sem {
namespace {

TEST(SemLens, PhrasesSetTheirFlagsIndependently) {
  struct Case {
    const char* query;
    LensIntent want;
  };
  const Case cases[] = {
      {"Recommend me a film", {true, false, false}},
      {"When did I start running?", {false, true, false}},
      {"so tell me when", {false, false, false}},  // "when " needs its space
      {"How many days since the trip", {false, true, true}},
      {"Сколько недель назад", {false, true, true}},
      {"СКОЛЬКО НЕДЕЛЬ НАЗАД", {false, true, true}},
      {"feeling tipsy", {true, false, false}},  // inside a longer word too
      {"Посоветуй книгу", {true, false, false}},
      {"перечисли все мои поездки", {false, false, true}},
      {"plain question", {false, false, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_lens_intent(c.query), c.want) << c.query;
}

using Groups = std::vector<std::vector<std::string>>;

TEST(SemQueryTerms, WordsStopWordsGroupsAndTerms) {
  const QueryTerms watch = sem_fts_query_groups("What should I watch?");
  ASSERT_EQ(watch.groups.size(), 1u);
  EXPECT_EQ(watch.groups[0].front(), "watch");
  EXPECT_EQ(watch.terms, watch.groups[0]);

  // Only filler words: the unfiltered words stay; two-letter words fall out first.
  const QueryTerms filler = sem_fts_query_groups("tell me about it");
  ASSERT_EQ(filler.groups.size(), 2u);
  EXPECT_EQ(filler.groups[0].front(), "tell");
  EXPECT_EQ(filler.groups[1].front(), "about");

  const QueryTerms digits = sem_fts_query_groups("5g x2 ok да");
  ASSERT_EQ(digits.groups.size(), 2u);
  EXPECT_EQ(digits.groups[0].front(), "5g");
  EXPECT_EQ(digits.groups[1].front(), "x2");

  // A word with a Cyrillic letter takes the Russian stemmer.
  const QueryTerms mixed = sem_fts_query_groups("котики");
  ASSERT_EQ(mixed.groups.size(), 1u);
  EXPECT_EQ(mixed.groups[0], (std::vector<std::string>{"котики", "котик"}));

  // A repeated word repeats its group but not its terms.
  const QueryTerms twice = sem_fts_query_groups("garden garden");
  ASSERT_EQ(twice.groups.size(), 2u);
  EXPECT_EQ(twice.groups[0], twice.groups[1]);
  EXPECT_EQ(twice.terms, twice.groups[0]);

  EXPECT_TRUE(sem_fts_query_groups("?! ..").groups.empty());
  EXPECT_EQ(recall::match_expression({"a\"b", "cd"}, true), "\"ab\"* OR \"cd\"*");
}

TEST(SemQueryTerms, CoverageCountsGroupsByPrefix) {
  const Groups groups = {{"котик"}, {"сад", "garden"}};
  struct Case {
    const char* text;
    size_t matched;
    double ratio;
  };
  const Case cases[] = {
      {"Котики спят", 1, 0.5},
      {"кот спит", 0, 0.0},
      {"котик в саду, gardens", 2, 1.0},
  };
  for (const auto& c : cases) {
    const Coverage got = coverage(groups, candidate_tokens(c.text));
    EXPECT_EQ(got.matched, c.matched) << c.text;
    EXPECT_DOUBLE_EQ(got.ratio, c.ratio) << c.text;
  }
  const Groups repeated = {{"roof"}, {"roof"}};
  EXPECT_EQ(coverage(repeated, candidate_tokens("roofs")).matched, 2u);
  const Coverage none = coverage({}, candidate_tokens("anything"));
  EXPECT_EQ(none.matched, 0u);
  EXPECT_DOUBLE_EQ(none.ratio, 1.0);
}

std::string words(int n, int skip_from = -1, int skip_count = 0) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i >= skip_from && i < skip_from + skip_count) continue;
    out += "w" + std::to_string(i) + " ";
  }
  return out;
}

TEST(SemVerify, SpansMatchTolerantly) {
  struct Case {
    std::string text;
    std::string span;
    bool want;
  };
  const std::string coffee = "вчера я люблю кофе по утрам";
  const Case cases[] = {
      {coffee, "Я люблю  КОФЕ", true},
      {coffee, "«кофе по утрам»", true},
      {coffee, "  ", false},
      {coffee, "кофе, утрам", false},             // three words not in one run
      {"a b c d", "a, b c", true},               // a run of words, punctuation aside
      {words(20), words(20, 3, 3), true},        // 17 of 20 in order: 85 %
      {words(20, 3, 4), words(20), false},       // 16 of 20
      {"x y z", "y z", true},
      {"", "anything", false},
  };
  for (const auto& c : cases) EXPECT_EQ(span_matches_text(c.text, c.span), c.want) << c.span << " in " << c.text;
  EXPECT_EQ(norm_ws("  A\tb \n C "), "a b c");
  EXPECT_EQ(norm_alnum_words("one_two, три!"), (std::vector<std::string>{"one", "two", "три"}));
}

TEST(SemVerify, UngroundedCausalClausesAreCut) {
  struct Case {
    const char* fact;
    const char* source;
    const char* want;
  };
  const Case cases[] = {
      {"I moved to Berlin because of the job", "", "I moved to Berlin"},
      {"Переехал в Берлин, потому что там работа", "", "Переехал в Берлин"},
      {"  No cause here  ", "", "No cause here"},
      {" because it rained", "", ""},
      {"Stayed home, due to rain", "", "Stayed home"},
      {"Stayed home because of rain ", "It was BECAUSE of rain", "Stayed home because of rain"},
      {"Кот ушёл так как устал", "", "Кот ушёл"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_ungrounded_causality(c.fact, c.source), c.want) << c.fact;
}

TEST(SemSidecar, EmbeddingLabelsCompare) {
  struct Case {
    const char* model;
    const char* stored;
    const char* current;
    bool want;
  };
  const Case cases[] = {
      {"text-embedding-3-small", "default", "1536", true},
      {"text-embedding-3-small", "1536", "default", true},
      {"text-embedding-ada-002", "default", "1536", true},
      {"text-embedding-3-large", "default", "1536", false},
      {"text-embedding-3-large", "3072", "default", true},
      {"my-model", "default", "768", false},
      {"my-model", "768", "768", true},
      {"text-embedding-3-small", "default", "default", true},
      {"text-embedding-3-small", "1536", "3072", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(embed_dims_compatible(c.model, c.stored, c.current), c.want) << c.model << " " << c.stored << "/"
                                                                          << c.current;
  }
}

}  // namespace
}  // namespace tolva::vemora::sem
