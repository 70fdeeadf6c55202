// Comparison questions: how the two sides are found (separators, comparison words, calendar
// words, task codes), which terms become anchor stems, and the anchor ids gathered from memories
// built by ingest.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "memory_fixture.h"
#include "vemora/recall/anchors.h"

namespace tolva::vemora::recall {
namespace {

using vemora::testing::MemoryFixture;
using vemora::testing::turn;

using Stems = std::vector<std::string>;

struct SplitCase {
  const char* question;
  bool anchors;
  Stems a;  // expected stems of each side (ignored without anchors)
  Stems b;
};

TEST(TwoAnchorSplit, SidesAndStemsOfComparisonQuestions) {
  const SplitCase cases[] = {
      // "между … и …" splits after "между"; stems are the term and its loan variants.
      {"В чём разница между Москвой и Петербургом?", true, {"москвой", "москв"}, {"петербургом", "петербург"}},
      {"между нами говоря", false, {}, {}},  // no " и " after "между": the later rules are not tried
      // Side B is everything after the first " и ".
      {"между отчётом и сметой, сравни и оцени", true, {"отчётом", "отчет"}, {"оцени", "оцен", "сметой", "смет"}},
      {"difference between python and rust", true, {"python"}, {"rust"}},
      {"postgres vs mysql", true, {"postgres", "postgr"}, {"mysql"}},
      {"Спартак против Зенита", true, {"спартак"}, {"зенита", "зенит"}},
      // A comparison word lets " и " split; "сравни" itself is no anchor stem.
      {"Сравни отпуск и командировку", true, {"отпуск"}, {"командировку", "командировк"}},
      // " or " splits only because "which" and "first" mark a comparison.
      {"Which came first, the deploy or the outage?", true, {"came", "deploy", "депло"}, {"outage", "outag"}},
      {"the deploy or the outage", false, {}, {}},
      // Plain " и " needs different calendar words on both sides.
      {"что было в марте и в апреле", true, {"было", "был", "марте", "март"}, {"апреле", "апрел"}},
      {"кошки и собаки", false, {}, {}},
      {"отчёт за март и смета за март", false, {}, {}},
      // Stems on both sides are dropped from both; an emptied side means no anchors.
      {"сравни отчёт и отчёт", false, {}, {}},
      {"сравни новый отчёт и отчёт", false, {}, {}},
      // Terms under four characters never become stems.
      {"сравни кот и пёс", false, {}, {}},
      // Two task codes win whatever else the question says; three fall through to the separators.
      {"PROJ-12 и PROJ-15, что с ними", true, {"proj-12"}, {"proj-15"}},
      {"ab-cd-1 ab-cd-2 ab-cd-3 между отчётом и сметой", true, {"отчётом", "отчет"}, {"сметой", "смет"}},
      {"события до и после релиза", false, {}, {}},
  };
  for (const auto& c : cases) {
    auto got = split_two_anchor_stems(c.question);
    ASSERT_EQ(got.has_value(), c.anchors) << c.question;
    if (!got) continue;
    EXPECT_EQ(got->a, c.a) << c.question;
    EXPECT_EQ(got->b, c.b) << c.question;
  }
}

class AnchorLaneTest : public MemoryFixture {
 protected:
  std::vector<int64_t> add(const std::string& prefix, const std::string& text, int count) {
    std::vector<int64_t> ids;
    for (int i = 0; i < count; ++i) {
      std::string ref = prefix + std::to_string(i);
      RawTurn t = turn(ref, "chat-" + prefix, "say", text + " номер " + std::to_string(i));
      t.author_role = "user";
      t.at = "2025-02-01T09:00:00Z";
      ingest("session", {t});
      ids.push_back(id_of(ref));
    }
    return ids;
  }
};

TEST_F(AnchorLaneTest, EachAnchorBringsAtMostEightNewIds) {
  auto both = add("both", "Москва и Петербург в одном письме", 1);
  auto moscow = add("m", "поездка в Москву на совещание", 10);
  auto spb = add("p", "Петербург и его мосты", 10);
  const char* q = "В чём разница между Москвой и Петербургом?";

  auto lane = two_anchor_lane(conn(), q, 5, true, false);
  ASSERT_TRUE(lane.anchors);
  ASSERT_EQ(lane.ids.size(), 16u);
  auto is_in = [](const std::vector<int64_t>& list, int64_t id) {
    return std::find(list.begin(), list.end(), id) != list.end();
  };
  std::vector<int64_t> sorted = lane.ids;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "an id repeats";
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_TRUE(is_in(moscow, lane.ids[i]) || lane.ids[i] == both[0]) << i;
  }
  // The node naming both cities was taken by anchor A and is not counted again for B.
  for (size_t i = 8; i < 16; ++i) EXPECT_TRUE(is_in(spb, lane.ids[i])) << i;

  // Switched off, or with fewer than three hits asked for, there is nothing.
  for (auto [k, on] : {std::pair<size_t, bool>{2, true}, {12, false}}) {
    auto none = two_anchor_lane(conn(), q, k, on, false);
    EXPECT_FALSE(none.anchors);
    EXPECT_TRUE(none.ids.empty());
  }
}

TEST_F(AnchorLaneTest, AnchorsStandWhenNothingMatches) {
  auto lane = two_anchor_lane(conn(), "postgres vs mysql", 12, true, false);
  ASSERT_TRUE(lane.anchors);
  EXPECT_TRUE(lane.ids.empty());
}

}  // namespace
}  // namespace tolva::vemora::recall
