// A tab's history rebuilt from filed nodes, and the recall-hit filter by tab.
#include "topics/topics.h"
#include "topics_fixture.h"

namespace tolva::topics::testing {
namespace {

using HistoryTest = TopicsTest;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Files nodes of the given kinds and texts on the tab in order.
void file_rows(TopicsTest& t, int64_t topic, const std::vector<std::pair<std::string, std::string>>& rows,
               int& counter) {
  std::vector<std::string> refs;
  for (const auto& [kind, text] : rows) {
    // The caller owns the counter and passes it to each call, so refs stay unique across a whole
    // test and never point back to a node from an earlier call.
    std::string ref = "ref-" + std::to_string(++counter);
    t.add_node(kind, text, ref);
    refs.push_back(ref);
  }
  // All refs go in one call, in the order of the rows, and that order is what the history is later
  // rebuilt from.
  auto ids = record_ingested_turns(t.dir(), "s", topic, refs, "вопрос", system_clock());
  ASSERT_TRUE(ids) << ids.error();
}

// A question opens a pair and the next "say" closes it. A question overtaken by another keeps an
// empty answer, while a "say" with no open question, a note, and a trailing unanswered question
// leave no pair.
TEST_F(HistoryTest, PairsAreRebuiltInRecordingOrder) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> rows;
    // In the shell prefix case the leading bracketed lines vanish from the question only; the
    // answer keeps its own, including the leading spaces.
    Pairs expected;
  } cases[] = {
      {"two pairs", {{"question", "q1"}, {"say", "a1"}, {"question", "q2"}, {"say", "a2"}}, {{"q1", "a1"}, {"q2", "a2"}}},
      {"unanswered question", {{"question", "q1"}, {"question", "q2"}, {"say", "a2"}}, {{"q1", ""}, {"q2", "a2"}}},
      {"answer first, note between", {{"say", "lost"}, {"question", "q1"}, {"note", "n"}, {"say", "a1"}}, {{"q1", "a1"}}},
      {"last question dropped", {{"question", "q1"}, {"say", "a1"}, {"question", "q2"}}, {{"q1", "a1"}}},
      {"single question", {{"question", "q1"}}, {}},
      {"shell prefix stripped, answer kept",
       {{"question", "[Оболочка Tolva Desk]\n[Режим: x]\nслова"}, {"say", "  [Режим: y]\nответ"}},
       {{"слова", "  [Режим: y]\nответ"}}},
  };
  int counter = 0;
  int64_t topic = 1;
  for (const auto& c : cases) {
    // Tab 1 exists without being created. Each later case adds one tab, so the local number stays
    // equal to the number the new tab receives.
    if (topic > 1) {
      ASSERT_TRUE(create_topic(dir(), "s", std::nullopt, clock_));
    }
    file_rows(*this, topic, c.rows, counter);
    auto history = load_topic_history(dir(), "s", topic, clock_);
    ASSERT_TRUE(history) << history.error();
    EXPECT_EQ(*history, c.expected) << c.name;
    ++topic;
  }
  // A closed tab's history can still be read.
  ASSERT_TRUE(archive_topic(dir(), "s", 2, clock_));
  auto closed = load_topic_history(dir(), "s", 2, clock_);
  ASSERT_TRUE(closed);
  // Tab 2 holds the "unanswered question" case, whose history has two pairs.
  EXPECT_EQ(closed->size(), 2u);
}

// Turns shown without filed nodes (answers from memory alone, turns not stored yet) come back in
// the order they were shown among the filed ones, on their own tab, until filing replaces them.
TEST_F(HistoryTest, UnfiledTurnsKeepTheirPlaceAmongTheFiledOnes) {
  int counter = 0;
  // Returns the id of the unfiled row, which a later filing needs in order to replace it. On
  // failure the test is marked failed and 0 is returned.
  auto unfiled = [&](int64_t topic, const std::string& q, const std::string& a) {
    auto id = record_unfiled_turn(dir(), "s", topic, q, a, clock_);
    EXPECT_TRUE(id) << id.error();
    return id.value_or(0);
  };
  EXPECT_FALSE(*has_filed_turns(dir(), "s", clock_));
  unfiled(1, "[Оболочка Tolva Desk]\nпервый", "из памяти");
  EXPECT_TRUE(*has_filed_turns(dir(), "s", clock_)) << "an unfiled turn alone counts";
  file_rows(*this, 1, {{"question", "q1"}, {"say", "a1"}}, counter);
  unfiled(1, "m1", "ma1");
  unfiled(1, "m2", "ma2");
  ASSERT_TRUE(create_topic(dir(), "s", std::nullopt, clock_));
  // Recorded between turns of tab 1, so that a history which ignored the tab would show it in the
  // wrong place.
  unfiled(2, "t2", "x2");
  file_rows(*this, 1, {{"question", "q2"}, {"say", "a2"}}, counter);
  file_rows(*this, 1, {{"question", "q3"}}, counter);  // a question left without its answer
  unfiled(1, "m3", "ma3");

  auto tab1 = load_topic_history(dir(), "s", 1, clock_);
  ASSERT_TRUE(tab1) << tab1.error();
  // q3 keeps its place with an empty answer because m3 follows it; as the last entry it would have
  // been dropped. The shell prefix is removed from unfiled questions as well.
  EXPECT_EQ(*tab1, (Pairs{{"первый", "из памяти"}, {"q1", "a1"}, {"m1", "ma1"}, {"m2", "ma2"}, {"q2", "a2"},
                          {"q3", ""}, {"m3", "ma3"}}));
  auto tab2 = load_topic_history(dir(), "s", 2, clock_);
  ASSERT_TRUE(tab2);
  EXPECT_EQ(*tab2, (Pairs{{"t2", "x2"}}));
  EXPECT_TRUE(load_topic_history(dir(), "other", 1, clock_)->empty());

  // Filing a shown turn replaces its unfiled copy, in place; a filing that misses a node keeps it.
  const int64_t shown = unfiled(2, "q4", "a4");
  add_node("question", "q4", "ref-q4");
  add_node("say", "a4", "ref-a4");
  // ref-lost matches no node. The call still succeeds, but the unfiled copy has to stay, or the
  // incomplete turn could be lost from the history.
  ASSERT_TRUE(record_ingested_turns(dir(), "s", 2, {"ref-q4", "ref-a4", "ref-lost"}, "q4", clock_, shown));
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM tolva_unfiled_turns WHERE id = " + std::to_string(shown)), 1);
  // The same two refs are passed again, now with none missing, so the copy is removed. The history
  // below lists q4 once, so repeating a filing does not duplicate the turn.
  ASSERT_TRUE(record_ingested_turns(dir(), "s", 2, {"ref-q4", "ref-a4"}, "q4", clock_, shown));
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM tolva_unfiled_turns WHERE id = " + std::to_string(shown)), 0);
  EXPECT_EQ(*load_topic_history(dir(), "s", 2, clock_), (Pairs{{"t2", "x2"}, {"q4", "a4"}}));
  // Tab 2 shows two pairs, but t2 is still unfiled, so the count is 1.
  EXPECT_EQ(list_topics(dir(), "s", 2, clock_)->at(1).turn_count, 1u) << "only filed turns are counted";
}

vemora::Hit hit(int64_t id) {
  vemora::Hit h;
  h.id = id;
  h.text = "hit " + std::to_string(id);
  return h;
}

std::vector<int64_t> ids_of(const std::vector<vemora::Hit>& hits) {
  std::vector<int64_t> out;
  for (const auto& h : hits) out.push_back(h.id);
  return out;
}

TEST_F(HistoryTest, HitsAreKeptForTheirTabOnly) {
  // Called for its side effect: it creates the tables that the raw insert below needs.
  ASSERT_TRUE(list_topics(dir(), "s", 1, clock_));
  // The values are node id, session, topic, segment and position, given without column names, so a
  // change to the table's columns breaks this insert.
  ASSERT_TRUE(db().exec(
      "INSERT INTO node_topics VALUES(1, 's', 1, 1, 1), (2, 's', 2, 2, 2), (3, 'other', 1, 1, 1), (4, 's', 1, 1, 3)"));
  std::vector<vemora::Hit> hits = {hit(1), hit(2), hit(3), hit(4), hit(99)};  // 99 was never filed
  struct Case {
    std::string session;
    int64_t topic;
    // A hit that was never filed counts as belonging to tab 1 of whichever session asks, which is
    // why 99 passes for "s" and "other" on tab 1 but not on tabs 2 or 3. Hit 3 is filed under
    // another session and is dropped for "s".
    std::vector<int64_t> kept;
  } cases[] = {
      {"s", 1, {1, 4, 99}},
      {"s", 2, {2}},
      {"other", 1, {3, 99}},
      {"s", 3, {}},
  };
  for (const auto& c : cases) {
    // The limit of 12 exceeds the five hits, so only the tab decides here.
    EXPECT_EQ(ids_of(filter_hits_for_topic(dir(), c.session, c.topic, hits, 12, clock_)), c.kept)
        << c.session << "#" << c.topic;
  }
  auto kept = filter_hits_for_topic(dir(), "s", 1, hits, 12, clock_);
  EXPECT_EQ(kept.at(1).text, "hit 4");  // hits pass unchanged
}

TEST_F(HistoryTest, FilterStopsAtTheLimitInArrivalOrder) {
  ASSERT_TRUE(list_topics(dir(), "s", 1, clock_));
  std::vector<vemora::Hit> hits;
  std::vector<int64_t> expected;
  auto conn = db();
  // Node ids fall from 99 to 70 as hits arrive, so sorting by id would change the result. Every
  // third hit is on tab 2, and the twelve expected ones run 99, 98, 96, 95 and so on down to 83.
  for (int64_t id = 1; id <= 30; ++id) {
    int64_t topic = id % 3 == 0 ? 2 : 5;  // 20 hits on tab 5, 10 on tab 2
    ASSERT_TRUE(conn.exec("INSERT INTO node_topics VALUES(" + std::to_string(100 - id) + ", 's', " +
                          std::to_string(topic) + ", 1, " + std::to_string(id) + ")"));
    hits.push_back(hit(100 - id));
    if (topic == 5 && expected.size() < 12) expected.push_back(100 - id);
  }
  EXPECT_EQ(ids_of(filter_hits_for_topic(dir(), "s", 5, hits, 12, clock_)), expected);
}

TEST(FilterHits, UnopenableDatabaseGivesTheFirstHitsAndEmptyNeedsNoDatabase) {
  tolva::testing::TempWorkspace ws;
  std::vector<vemora::Hit> hits;
  for (int64_t id = 1; id <= 5; ++id) hits.push_back(hit(id));
  // With no database to consult, the filter falls back to the first hits up to the limit. Tab 4
  // makes this visible, as unfiled hits would otherwise be dropped there.
  EXPECT_EQ(ids_of(filter_hits_for_topic(ws.root() / "missing", "s", 4, hits, 3)), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_TRUE(filter_hits_for_topic(ws.root(), "s", 4, {}, 3).empty());
  // The directory exists this time, so a database could have been created; its absence shows that
  // empty input returns before one is opened.
  EXPECT_FALSE(std::filesystem::exists(ws.root() / "memory.db"));
}

}  // namespace
}  // namespace tolva::topics::testing
