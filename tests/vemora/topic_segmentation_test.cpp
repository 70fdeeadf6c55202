// Topic segmentation: term bags and stop terms, cosine and window similarity, the cuts of
// segment_bags and the rows write_segments leaves (topic choice, re-entry, compact terms).
#include <cmath>

#include "topic_fixture.h"
#include "vemora/lexicon/stems.h"
#include "vemora/topics/schema.h"
#include "vemora/topics/segmentation.h"
#include "vemora/topics/term_bag.h"

namespace tolva::vemora::testing {
namespace {

using namespace vemora::topics;

TEST(TermBags, WordsStemsNamesAndWhatNeverCounts) {
  struct Case {
    const char* text;
    TermBag want;
  };
  const Case cases[] = {
      {"", {}},
      {"и в на 12 2025 ok да это как что", {}},      // short words, digits, stop words
      {"cat roof", {{"roof", 1}}},                    // a three-letter stem adds nothing
      {"вопросы которые были", {}},                   // stop words caught through their stems
      {"roofs, roofing; roof_tiles", {{"roof", 2}, {"roof_til", 1}}},
      {"крыша и крыши", {{"крыш", 2}}},
      {"we saw Alice and then Alice left", {{"@alice", 2}, {"alic", 2}, {"left", 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(bag_of(c.text), c.want) << c.text;
}

TEST(TermBags, StopTermsAreTheListsAndTheirStemsExactly) {
  EXPECT_EQ(topic_stop_words().size(), 91u);
  EXPECT_EQ(common_stop_words().size(), 73u);
  for (auto list : {topic_stop_words(), common_stop_words()}) {
    for (std::string_view word : list) {
      EXPECT_TRUE(is_stop_term(word)) << word;
      EXPECT_TRUE(is_stop_term(lex::stem_by_script(word))) << word;
    }
  }
  EXPECT_FALSE(is_stop_term("Это"));  // case-sensitive
  EXPECT_FALSE(is_stop_term(" это"));
  EXPECT_FALSE(is_stop_term("крыш"));
}

TEST(TermBags, CosineOfBags) {
  const TermBag ab{{"a", 1}, {"b", 1}};
  const TermBag a{{"a", 1}};
  const TermBag heavy{{"a", 3}, {"b", 4}, {"c", 12}};
  EXPECT_NEAR(cosine(heavy, heavy), 1.0, 1e-12);
  EXPECT_EQ(cosine(a, TermBag{{"z", 9}}), 0.0);
  EXPECT_EQ(cosine(a, {}), 0.0);
  EXPECT_EQ(cosine({}, {}), 0.0);
  EXPECT_NEAR(cosine(ab, a), 1.0 / std::sqrt(2.0), 1e-12);
  EXPECT_NEAR(cosine(a, heavy), 3.0 / 13.0, 1e-12);
  EXPECT_EQ(cosine(a, heavy), cosine(heavy, a));
}

TEST(TermBags, StoredTermsAreJsonOnlyWhenTheyOpenABrace) {
  struct Case {
    const char* terms;
    TermBag want;
  };
  const Case cases[] = {
      {R"({"@roof":2,"крыш":3})", {{"@roof", 2}, {"крыш", 3}}},
      {"{}", {}},
      {R"({"a":4294967295})", {{"a", 4294967295u}}},
      {R"({"a":1,"b":4294967296})", {}},  // too large: the whole value adds nothing
      {R"({"a":1,"b":-1})", {}},
      {R"({"a":1,"b":1.5})", {}},
      {R"({"a":"1"})", {}},
      {R"({"a":1)", {}},
      {R"(["a"])", {}},
      {"крыши, кровля, roof", {{"крыш", 1}, {"кровл", 1}, {"roof", 1}}},  // the tabs' words
      {" {\"a\":1}", {}},  // not JSON by its first byte: the words of the text, none long enough
  };
  for (const auto& c : cases) EXPECT_EQ(stored_terms_bag(c.terms), c.want) << c.terms;
}

TEST(TermBags, TermsAreCompactJsonInByteOrder) {
  EXPECT_EQ(terms_json({}), "{}");
  EXPECT_EQ(terms_json(bag_of("старая Крыша, крыши и roof \"quoted\"")),
            R"({"@крыша":2,"quot":1,"roof":1,"крыш":2,"стар":1})");
  EXPECT_EQ(terms_json(TermBag{{"a\"b\\c", 1}}), R"({"a\"b\\c":1})");
  EXPECT_EQ(terms_json(TermBag{{"bad\xff", 1}}), "{}");
}

TEST(TermBags, WeightsStopAtTheTopOfTheirRange) {
  TermBag bag{{"a", 4294967290u}};
  add_bag(bag, TermBag{{"a", 10}, {"b", 1}});
  EXPECT_EQ(bag, (TermBag{{"a", 4294967295u}, {"b", 1}}));
}

std::vector<TermBag> bags_of(std::initializer_list<std::initializer_list<std::pair<const char*, uint32_t>>> list) {
  std::vector<TermBag> out;
  for (const auto& bag : list) {
    TermBag b;
    for (const auto& [t, w] : bag) b[t] = w;
    out.push_back(std::move(b));
  }
  return out;
}

TEST(Segmentation, WindowsTakeThreeTurnsWithTermsOnEachSide) {
  // 0:a 1:(none) 2:a 3:b 4:b 5:(none) 6:b 7:c
  auto bags = bags_of({{{"a", 1}}, {}, {{"a", 1}}, {{"b", 1}}, {{"b", 1}}, {}, {{"b", 1}}, {{"c", 1}}});
  // Left of 3: positions 2 and 0 (2 × a); right: 3, 4, 6 (3 × b), the empty 5 skipped.
  EXPECT_EQ(window_sim(bags, 0, 3), 0.0);
  // Left of 4, stopped at the start 2: a + b; right: b, b, c.
  EXPECT_NEAR(*window_sim(bags, 2, 4), 2.0 / (std::sqrt(5.0) * std::sqrt(2.0)), 1e-12);
  // Left of 2: only 0 (a); right: 2, 3, 4 (a + 2 × b).
  EXPECT_NEAR(*window_sim(bags, 0, 2), 1.0 / std::sqrt(5.0), 1e-12);
  EXPECT_FALSE(window_sim(bags, 0, 0));  // nothing on the left
  EXPECT_FALSE(window_sim(bags, 1, 2));  // only the empty turn 1 on the left
  EXPECT_FALSE(window_sim(bags, 0, 8));  // nothing on the right
}

TEST(Segmentation, CutsWhereTheWindowsStopOverlapping) {
  struct Case {
    const char* name;
    std::vector<TermBag> bags;
    double tau;
    std::vector<size_t> cuts;
  };
  const auto aaa_bbb = bags_of({{{"a", 1}}, {{"a", 1}}, {{"a", 1}}, {{"b", 1}}, {{"b", 1}}, {{"b", 1}}});
  // At 2 the similarity is 0.0895, but at 3 it falls to 0: the cut waits for the deeper point.
  const auto dip = bags_of({{{"a", 6}}, {{"a", 3}, {"b", 5}}, {{"b", 3}}, {{"c", 12}}, {{"c", 4}}, {{"c", 7}}});
  const Case cases[] = {
      {"no turns", {}, 0.1, {}},
      {"two turns never split", bags_of({{{"a", 1}}, {{"b", 1}}}), 0.1, {0}},
      {"three turns: only before the third", bags_of({{{"a", 1}}, {{"b", 1}}, {{"c", 1}}}), 0.1, {0, 2}},
      {"a clean change of terms", aaa_bbb, 0.1, {0, 3}},
      {"the deepest dip", dip, 0.1, {0, 3}},
      {"a turn without terms never opens a segment", bags_of({{{"a", 1}}, {{"a", 1}}, {}, {{"b", 1}}, {{"b", 1}}}),
       0.1, {0, 3}},
      {"the last segment may hold one turn", bags_of({{{"a", 1}}, {{"a", 1}}, {{"a", 1}}, {{"z", 1}}}), 0.1,
       {0, 3}},
      {"all empty: one segment", bags_of({{}, {}, {}, {}}), 0.1, {0}},
      {"a threshold of 0 never cuts", aaa_bbb, 0.0, {0}},
  };
  for (const auto& c : cases) EXPECT_EQ(segment_bags(c.bags, c.tau), c.cuts) << c.name;
}

TEST(Segmentation, ASimilarityEqualToTheThresholdDoesNotCut) {
  const auto dip = bags_of({{{"a", 6}}, {{"a", 3}, {"b", 5}}, {{"b", 3}}, {{"c", 12}}, {{"c", 4}}, {{"c", 7}}});
  const double at_2 = *window_sim(dip, 0, 2);
  ASSERT_GT(at_2, 0.0);
  // Position 3 (similarity 0) always cuts; 2 waits for it whenever it is below the threshold.
  EXPECT_EQ(segment_bags(dip, at_2), (std::vector<size_t>{0, 3}));
  EXPECT_EQ(segment_bags(dip, std::nextafter(at_2, 1.0)), (std::vector<size_t>{0, 3}));
  // Where the next position is no lower, a similarity just below the threshold cuts and one equal
  // to it does not.
  const auto ab = bags_of({{{"a", 2}}, {{"a", 2}}, {{"a", 1}, {"b", 3}}, {{"a", 1}, {"b", 3}}});
  const double sim = *window_sim(ab, 0, 2);
  ASSERT_GE(*window_sim(ab, 0, 3), sim);
  EXPECT_EQ(segment_bags(ab, sim), (std::vector<size_t>{0}));
  EXPECT_EQ(segment_bags(ab, std::nextafter(sim, 1.0)), (std::vector<size_t>{0, 2}));
}

class WriteSegments : public TopicFixture {
 protected:
  void SetUp() override {
    TopicFixture::SetUp();
    ASSERT_TRUE(ensure_topic_schema(conn()));
  }

  Status write(std::span<const SessionItem> items, int64_t base, EarlierSegments earlier, SegmentOptions options = {}) {
    auto node_row = conn().prepare(kNodeRowSql);
    auto segment_row = conn().prepare(kSegmentRowSql);
    EXPECT_TRUE(node_row && segment_row);
    return write_segments("s", items, base, std::move(earlier), options, *node_row, *segment_row);
  }

  std::vector<SessionItem> items(std::initializer_list<const char*> texts, int64_t first_id = 10) {
    std::vector<SessionItem> out;
    int minute = 0;
    for (const char* text : texts) {
      char at[32];
      std::snprintf(at, sizeof at, "2025-01-01T10:%02d:00Z", minute++);
      out.push_back({first_id++, at, text});
    }
    return out;
  }
};

TEST_F(WriteSegments, TurnsWithoutTermsMakeOneSegmentOfTopicOne) {
  auto list = items({"ok", "да", "12"});
  ASSERT_TRUE(write(list, 0, {}));
  EXPECT_EQ(index_of("s"), (std::vector<std::string>{"10|1|0|0", "11|1|0|1", "12|1|0|2",
                                                      "0|0|1|2025-01-01T10:00:00Z|2025-01-01T10:02:00Z|3|{}"}));
}

TEST_F(WriteSegments, TopicsChangeAndReturnBySimilarity) {
  auto list = items({"roof tiles leaking", "roof tiles repair", "roof gutter tiles", "garden roses flowers",
                     "garden roses pruning", "garden flowers roses", "roof tiles again", "roof leaking tiles"});
  ASSERT_TRUE(write(list, 0, {}));
  EXPECT_EQ(segment_rows("s"),
            (std::vector<std::string>{
                "0|0|1|2025-01-01T10:00:00Z|2025-01-01T10:02:00Z|3|{\"gutter\":1,\"leak\":1,\"repair\":1,\"roof\":3,"
                "\"tile\":3}",
                "1|3|2|2025-01-01T10:03:00Z|2025-01-01T10:05:00Z|3|{\"flower\":2,\"garden\":3,\"prune\":1,"
                "\"rose\":3}",
                "2|6|1|2025-01-01T10:06:00Z|2025-01-01T10:07:00Z|2|{\"again\":1,\"leak\":1,\"roof\":2,\"tile\":2}"}));
  EXPECT_EQ(node_rows("s").back(), "17|1|2|7");
}

TEST_F(WriteSegments, ReentryAtExactlyTheThresholdReturnsAndJustBelowOpensANewTopic) {
  const TermBag earlier_bag = bag_of("roof tiles gutter");
  auto list = items({"roof garden flowers"});
  const double sim = cosine(bag_of(list[0].text), earlier_bag);
  ASSERT_GT(sim, 0.0);
  auto earlier = [&] {
    EarlierSegments e;
    e.topics[1] = earlier_bag;
    e.topics[3] = TermBag{{"zzzz", 1}};
    e.next_seg_no = 4;
    e.exists = true;
    e.last_topic = 3;
    return e;
  };
  ASSERT_TRUE(write(list, 9, earlier(), {0.1, sim}));
  EXPECT_EQ(node_rows("s"), std::vector<std::string>{"10|1|4|9"});
  ASSERT_TRUE(write(list, 9, earlier(), {0.1, std::nextafter(sim, 1.0)}));
  EXPECT_EQ(node_rows("s"), std::vector<std::string>{"10|4|4|9"});  // one above the highest topic
}

TEST_F(WriteSegments, EqualSimilaritiesKeepTheLowerTopic) {
  EarlierSegments e;
  e.topics[5] = bag_of("roof tiles");
  e.topics[2] = bag_of("roof tiles");
  ASSERT_TRUE(write(items({"roof tiles"}), 0, std::move(e), {0.1, 0.0}));
  EXPECT_EQ(node_rows("s"), std::vector<std::string>{"10|2|0|0"});
}

TEST_F(WriteSegments, TurnsWithoutTermsAfterEarlierSegmentsJoinTheLastTopic) {
  EarlierSegments e;
  e.topics[1] = bag_of("roof tiles");
  e.topics[2] = bag_of("garden roses");
  e.next_seg_no = 7;
  e.exists = true;
  e.last_topic = 1;
  ASSERT_TRUE(write(items({"ok", "да"}), 20, std::move(e)));
  EXPECT_EQ(index_of("s"), (std::vector<std::string>{"10|1|7|20", "11|1|7|21",
                                                      "7|20|1|2025-01-01T10:00:00Z|2025-01-01T10:01:00Z|2|{}"}));
}

TEST_F(WriteSegments, StatementsWithTheWrongParameterCountAreRefused) {
  auto wrong = conn().prepare("INSERT OR REPLACE INTO node_topics(node_id, session_ref, topic_no, seg_no, pos) "
                              "VALUES(?1,?2,?3,?4,0)");
  auto segment_row = conn().prepare(kSegmentRowSql);
  ASSERT_TRUE(wrong && segment_row);
  auto list = items({"roof"});
  auto s = write_segments("s", list, 0, {}, {}, *wrong, *segment_row);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Wrong number of parameters passed to query. Got 5, needed 4");
  EXPECT_TRUE(index_of("s").empty());
  ASSERT_TRUE(write({}, 0, {}));  // no items: nothing to check, nothing written
}

}  // namespace
}  // namespace tolva::vemora::testing
