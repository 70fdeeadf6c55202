// Upkeep of the topic index: when the ingest maintains it, the whole rebuild with its counts, the
// increment of a stored batch and the cases that rewrite a session, a failing upkeep rolling its
// batch back, and a property test of the increment against a whole-session rebuild.
#include <random>

#include "topic_fixture.h"
#include "vemora/topics/schema.h"
#include "vemora/topics/upkeep.h"

namespace tolva::vemora::testing {
namespace {

using tolva::testing::ScopedEnv;
using namespace vemora::topics;

// Fixed-width UTC times, so text order is time order. Minute 75 gives 10 + 75 / 60 = 11 and 75 %
// 60 = 15, "2025-01-01T11:15:00Z"; values from 0 to 839 stay within the same day.
std::string at_minute(int minute) {
  char at[32];
  std::snprintf(at, sizeof at, "2025-01-01T%02d:%02d:00Z", 10 + minute / 60, minute % 60);
  return at;
}

// Stores nodes first and then calls the upkeep directly, so a test decides which ids and which
// session name a batch reports, including combinations that an ordinary ingest would not give.
class TopicUpkeep : public TopicFixture {
 protected:
  // A session of turns a minute apart from `first_minute` on; their ids.
  std::vector<int64_t> add_turns(std::string_view session, std::initializer_list<const char*> texts,
                                 int first_minute = 0) {
    std::vector<int64_t> ids;
    // The minute advances after each use: three texts from minute 10 are placed at 10, 11 and 12,
    // with ids returned in the order of the texts.
    for (const char* text : texts) ids.push_back(add_node(session, at_minute(first_minute++), text));
    return ids;
  }

  // Pairs all the ids with the one session given, whatever session the nodes were stored under,
  // and returns the upkeep's status so that failures can be tested too.
  Status ingested(std::string_view session, const std::vector<int64_t>& ids) {
    std::vector<IngestedNode> nodes;
    for (int64_t id : ids) nodes.emplace_back(id, std::string(session));
    return on_ingest(conn(), nodes, {});
  }

  // The session's index as an increment left it, and as a rebuild of the session leaves it.
  std::pair<std::vector<std::string>, std::vector<std::string>> increment_and_rebuild(std::string_view session) {
    // Read before the rebuild, which overwrites the same rows; in the other order both halves of
    // the pair would show the rebuilt index.
    auto incremental = index_of(session);
    EXPECT_TRUE(rebuild_session(conn(), session, {}));
    return {incremental, index_of(session)};
  }
};

TEST_F(TopicUpkeep, IngestMaintainsTheIndexOnlyWhenAskedOrWhenItExists) {
  add_turns("s-a", {"roof tiles leaking", "roof tiles repair"});
  add_turns("s-b", {"garden roses"});
  add_node("", at_minute(9), "roof without a session");
  {
    ScopedEnv unset("VEMO_TOPICS", nullptr);
    EXPECT_EQ(ingest_enabled(conn()), Result<bool>(false));
    EXPECT_FALSE(table_exists(conn(), "node_topics"));
  }
  {
    ScopedEnv on("VEMO_TOPICS", " On ");
    // The call does more than answer: with the variable on and no tables yet, it creates them and
    // indexes the nodes already stored, so the rows below appear without an explicit rebuild.
    EXPECT_EQ(ingest_enabled(conn()), Result<bool>(true));
    EXPECT_EQ(node_rows("s-a").size(), 2u);
    EXPECT_EQ(node_rows("s-b").size(), 1u);
    // Two rows of s-a and one of s-b; the node with an empty session gets none.
    EXPECT_EQ(one("SELECT count(*) FROM node_topics"), "3");
    EXPECT_EQ(counts(conn()), Result<TopicCounts>(TopicCounts{2, 2, 2}));
  }
  // An explicit off value wins over existing tables, and is matched without regard to case or
  // surrounding spaces.
  for (const char* off : {"0", "no", "OFF", " false "}) {
    ScopedEnv v("VEMO_TOPICS", off);
    EXPECT_EQ(ingest_enabled(conn()), Result<bool>(false)) << off;
  }
  // Unset, empty and unrecognised values express no choice, so the existing tables decide. The
  // unset case answered false above, before there were tables.
  const char* others[] = {nullptr, "", "maybe"};
  for (const char* other : others) {
    ScopedEnv v("VEMO_TOPICS", other);
    EXPECT_EQ(ingest_enabled(conn()), Result<bool>(true));  // the tables exist now
  }
}

TEST_F(TopicUpkeep, WhereTheTopicTabsExistTheEngineNeverWrites) {
  ASSERT_TRUE(conn().exec("CREATE TABLE tolva_topic_tabs(session_ref TEXT, topic_no INTEGER)"));
  add_turns("s", {"roof tiles"});
  ScopedEnv on("VEMO_TOPICS", "on");
  ::testing::internal::CaptureStderr();
  // Both calls run inside one capture, so the comparison below proves that the second one is
  // silent as well as that the first one warns.
  EXPECT_EQ(ingest_enabled(conn()), Result<bool>(false));
  EXPECT_EQ(ingest_enabled(conn()), Result<bool>(false));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(table_exists(conn(), "node_topics"));
  const std::string line =
      "[WARN][tolva-core][topics] VEMO_TOPICS включён, но у личности уже есть вкладки тем (" + ws_.root().string() +
      "): собственная разметка тем движка остаётся выключенной, чтобы не стереть вкладки\n";
  EXPECT_EQ(err, line);  // once per process
  ScopedEnv unset("VEMO_TOPICS", nullptr);
  // With the variable unset, existing topic tables would normally turn the upkeep on, as the
  // previous test shows; the tabs table has to win over that as well.
  ASSERT_TRUE(ensure_topic_schema(conn()));
  EXPECT_EQ(ingest_enabled(conn()), Result<bool>(false));
}

// Seven nodes are stored in s-a and three qualify: the two turns and the note. The tool call, the
// node of the other tier, the erased node and the redacted text must leave no gap in the
// positions.
TEST_F(TopicUpkeep, RebuildAllCoversEveryEligibleNodeOfEverySession) {
  auto a = add_turns("s-a", {"roof tiles leaking", "roof tiles repair"});
  add_node("s-a", at_minute(5), "roof tool output", "tool_call");
  add_node("s-a", at_minute(6), "roof from the other tier", "say", "arm");
  int64_t erased = add_node("s-a", at_minute(7), "roof erased");
  mark(erased, "erased");
  add_node("s-a", at_minute(8), "[REDACTED_BY_OWNER]");
  // Earlier in time but later in id: ordered by time.
  int64_t early = add_node("s-a", "2024-12-31T23:00:00Z", "roof note", "note");
  ASSERT_TRUE(ensure_topic_schema(conn()));
  // A leftover row whose node and session do not exist. Rebuilding only the sessions found among
  // the nodes would miss it, so its removal shows that the old index is cleared as a whole.
  ASSERT_TRUE(conn().exec("INSERT INTO node_topics VALUES(424242, 'gone', 1, 0, 0)"));

  // The leftover row has no segment, and alone it does not raise any of the counts.
  EXPECT_EQ(counts(conn()), Result<TopicCounts>(TopicCounts{0, 0, 0}));
  auto built = rebuild_all(conn(), {});
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(*built, (TopicCounts{1, 1, 1}));
  // Each row reads node id, topic, segment, position. The note has the largest id of the three but
  // the earliest time, so it takes position 0.
  EXPECT_EQ(node_rows("s-a"), (std::vector<std::string>{std::to_string(early) + "|1|0|0",
                                                         std::to_string(a[0]) + "|1|0|1",
                                                         std::to_string(a[1]) + "|1|0|2"}));
  EXPECT_TRUE(node_rows("gone").empty());
}

TEST_F(TopicUpkeep, ABatchForAnUnindexedSessionSegmentsItAsARebuild) {
  ASSERT_TRUE(ensure_topic_schema(conn()));
  auto ids = add_turns("s", {"roof tiles leaking", "roof tiles repair", "roof gutter", "garden roses",
                             "garden roses pruning", "garden flowers"});
  ASSERT_TRUE(ingested("s", ids));
  auto [incremental, rebuilt] = increment_and_rebuild("s");
  EXPECT_EQ(incremental, rebuilt);
  // Guards the comparison above: the texts must really split into a roof and a garden segment, or
  // equality would be shown only for a session with a single segment.
  EXPECT_EQ(segment_rows("s").size(), 2u);
}

TEST_F(TopicUpkeep, ANewNodeAtTheLastTimeAppendsOnlyWithALargerId) {
  ASSERT_TRUE(ensure_topic_schema(conn()));
  int64_t first = add_node("s", at_minute(0), "roof tiles", "say", "head", 10);
  int64_t last = add_node("s", at_minute(1), "roof gutter", "say", "head", 20);
  ASSERT_TRUE(ingested("s", {first, last}));
  // Order is by time and then by id, so 15 belongs between 10 and 20. Appending it would give it
  // position 2; instead it takes 1 and node 20 moves from 1 to 2.
  int64_t smaller = add_node("s", at_minute(1), "roof repair", "say", "head", 15);
  ASSERT_TRUE(ingested("s", {smaller}));
  EXPECT_EQ(node_rows("s"), (std::vector<std::string>{"10|1|0|0", "15|1|0|1", "20|1|0|2"}));
  // 25 sorts after the stored last node at the same minute, so it takes position 3 and the earlier
  // positions stay.
  int64_t larger = add_node("s", at_minute(1), "roof leaking", "say", "head", 25);
  ASSERT_TRUE(ingested("s", {larger, larger}));  // the same id twice is read once
  EXPECT_EQ(node_rows("s"), (std::vector<std::string>{"10|1|0|0", "15|1|0|1", "20|1|0|2", "25|1|0|3"}));
}

TEST_F(TopicUpkeep, IneligibleAndSessionlessEntriesChangeNothing) {
  ASSERT_TRUE(ensure_topic_schema(conn()));
  auto ids = add_turns("s", {"roof tiles", "roof gutter"});
  ASSERT_TRUE(ingested("s", ids));
  auto before = index_of("s");
  int64_t tool = add_node("s", at_minute(5), "roof tool", "tool_call");
  int64_t other = add_node("s-other", at_minute(6), "garden roses");
  // Three ways to be skipped: a kind that is not indexed, an entry without a session, and an entry
  // whose session differs from the one its node is stored under. The last must not bring a foreign
  // node into s.
  std::vector<IngestedNode> nodes{{tool, "s"}, {other, ""}, {other, "s"}};
  ASSERT_TRUE(on_ingest(conn(), nodes, {}));
  EXPECT_EQ(index_of("s"), before);
  EXPECT_TRUE(node_rows("s-other").empty());
  EXPECT_TRUE(node_rows("").empty());
}

TEST_F(TopicUpkeep, AnIndexedNodeThatLeavesTheIndexRewritesItsSession) {
  ASSERT_TRUE(ensure_topic_schema(conn()));
  struct Case {
    const char* name;
    const char* mark;  // none: the text is redacted
  };
  const Case cases[] = {{"erased", "erased"}, {"superseded", "superseded"}, {"redacted", nullptr}};
  int minute = 0;
  for (const auto& c : cases) {
    std::string session = std::string("s-") + c.name;
    auto ids = add_turns(session, {"roof tiles", "roof gutter", "roof repair"}, minute);
    // Each session uses three minutes, so steps of ten keep the cases apart in time.
    minute += 10;
    ASSERT_TRUE(ingested(session, ids));
    if (c.mark) {
      mark(ids[1], c.mark);
    } else {
      auto redact = conn().prepare("UPDATE nodes SET text='[REDACTED_BY_OWNER]' WHERE id=?1");
      ASSERT_TRUE(redact);
      ASSERT_TRUE(redact->bind(1, ids[1]).run());
    }
    // The upkeep has to notice the missing middle node by itself, since the batch does not name
    // it. The third node then closes the gap, moving from position 2 to 1.
    ASSERT_TRUE(ingested(session, {ids[0]}));  // names the session, adds nothing
    EXPECT_EQ(node_rows(session), (std::vector<std::string>{std::to_string(ids[0]) + "|1|0|0",
                                                             std::to_string(ids[2]) + "|1|0|1"}))
        << c.name;
  }
}

TEST_F(TopicUpkeep, TheIncrementRewritesFromTheSegmentBeforeTheFourthLatestTurnWithTerms) {
  ASSERT_TRUE(ensure_topic_schema(conn()));
  // Terms only in the last three turns: the increment starts at 0 and rewrites every segment.
  auto ids = add_turns("s", {"ok", "да", "ok", "roof tiles", "roof gutter", "roof repair"});
  ASSERT_TRUE(ingested("s", ids));
  // The marker is a term that none of the texts contain, so it survives only if the increment
  // leaves the stored segment alone.
  ASSERT_TRUE(conn().exec("UPDATE topic_segments SET terms='{\"marker\":1}' WHERE seg_no=0"));
  ASSERT_TRUE(ingested("s", {add_node("s", at_minute(20), "roof leaking")}));
  EXPECT_EQ(segment_rows("s").front().find("marker"), std::string::npos);

  // Four turns with terms after the first segment: that segment stays as stored.
  auto more = add_turns("t", {"garden roses", "garden roses pruning", "garden flowers", "roof tiles leaking",
                              "roof tiles repair", "roof gutter tiles", "roof tiles", "roof tiles gutter"});
  ASSERT_TRUE(ingested("t", more));
  ASSERT_EQ(segment_rows("t").size(), 2u);
  // The session filter matters here, because s has a segment 0 in the same table.
  ASSERT_TRUE(conn().exec("UPDATE topic_segments SET terms='{\"marker\":1}' WHERE session_ref='t' AND seg_no=0"));
  ASSERT_TRUE(ingested("t", {add_node("t", at_minute(30), "roof leaking")}));
  EXPECT_NE(segment_rows("t").front().find("marker"), std::string::npos);
}

TEST_F(TopicUpkeep, ARebuildOfASessionWithoutEligibleNodesRemovesItsRows) {
  ASSERT_TRUE(ensure_topic_schema(conn()));
  auto ids = add_turns("s", {"roof tiles", "roof gutter"});
  ASSERT_TRUE(ingested("s", ids));
  // Marking changes the nodes but not the index, so the old rows are still there when the rebuild
  // finds nothing to segment; it must delete them even with nothing to write in their place.
  for (int64_t id : ids) mark(id, "erased");
  ASSERT_TRUE(rebuild_session(conn(), "s", {}));
  EXPECT_TRUE(index_of("s").empty());
}

TEST_F(TopicUpkeep, UnreadableStoredRowsFailTheUpkeep) {
  ASSERT_TRUE(ensure_topic_schema(conn()));
  // The five garden turns at the end keep the first segment out of the part that is rewritten, so
  // its stored topic number has to be read back.
  auto ids = add_turns("s", {"roof tiles leaking", "roof tiles repair", "roof gutter tiles", "garden roses",
                             "garden roses pruning", "garden flowers", "garden roses again", "garden seeds roses"});
  ASSERT_TRUE(ingested("s", ids));
  ASSERT_EQ(segment_rows("s").size(), 2u);
  // SQLite accepts this: INTEGER affinity keeps text that it cannot convert to a number.
  ASSERT_TRUE(conn().exec("UPDATE topic_segments SET topic_no='one' WHERE seg_no=0"));
  auto s = ingested("s", {add_node("s", at_minute(20), "garden roses")});
  ASSERT_FALSE(s);
  // The wrong type must surface as an error; read as 0, it would quietly corrupt the topic
  // numbering.
  EXPECT_EQ(s.error(), "Invalid column type Text at index: 1, name: topic_no");
}

// Goes through the engine's own ingest, to test that the upkeep is called for each batch and
// shares the batch's transaction.
class TopicIngest : public TopicFixture {
 protected:
  RawTurn in(std::string ref, std::string session, std::string text, int minute) {
    RawTurn t = turn(std::move(ref), "core", "say", std::move(text));
    t.session_ref = std::move(session);
    t.at = at_minute(minute);
    return t;
  }
};

TEST_F(TopicIngest, TheFirstIngestWithTopicsOnBuildsTheIndexAndLaterOnesExtendIt) {
  ingest("session", {in("q1", "s-a", "roof tiles leaking", 0), in("q2", "s-b", "garden roses", 1)});
  EXPECT_FALSE(table_exists(conn(), "node_topics"));
  ScopedEnv on("VEMO_TOPICS", "on");
  // The batch names only s-a, yet s-b is indexed too: creating the tables covers the turns stored
  // while topics were off.
  ingest("session", {in("q3", "s-a", "roof tiles repair", 2)});
  EXPECT_EQ(node_rows("s-a").size(), 2u);
  EXPECT_EQ(node_rows("s-b").size(), 1u);
  // One batch with two sessions: s-a is extended and s-c, not seen before, is started.
  ingest("session", {in("q4", "s-a", "roof gutter", 3), in("q5", "s-c", "roof", 4)});
  EXPECT_EQ(node_rows("s-c").size(), 1u);
  // Must be taken before the rebuild replaces these rows.
  auto incremental = index_of("s-a");
  ASSERT_TRUE(rebuild_session(conn(), "s-a", {}));
  EXPECT_EQ(index_of("s-a"), incremental);
  EXPECT_EQ(node_rows("s-a").size(), 3u);
}

TEST_F(TopicIngest, AFailingUpkeepRollsItsBatchBack) {
  ScopedEnv on("VEMO_TOPICS", "on");
  // This ingest creates node_topics; the trigger below needs the table to exist.
  ingest("session", {in("q1", "s", "roof tiles", 0)});
  ASSERT_TRUE(conn().exec("CREATE TRIGGER no_topics BEFORE INSERT ON node_topics BEGIN "
                          "SELECT RAISE(ABORT, 'topic rows refused'); END"));
  auto r = engine_->ingest_batch("session", {in("q2", "s", "roof gutter", 1)});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("topic rows refused"), std::string::npos) << r.error();
  // The turn itself must be gone, not just its topic rows; otherwise a stored node would stay
  // outside the index.
  EXPECT_EQ(id_of("q2"), -1);
  // No transaction may stay open after the failure, or the next batch could not begin its own.
  EXPECT_TRUE(conn().autocommit());
}

// Random sessions from a few vocabularies (and turns without terms), stored in random batches
// with the increment after each batch; the index must equal a rebuild of the whole session.
TEST_F(TopicUpkeep, TheIncrementEqualsAWholeSessionRebuild) {
  ASSERT_TRUE(ensure_topic_schema(conn()));
  // The lists share no words, so a change of list is a likely change of topic.
  const std::vector<std::vector<const char*>> vocabularies = {
      {"roof", "tiles", "gutter", "leaking", "repair", "chimney"},
      {"garden", "roses", "flowers", "pruning", "seeds", "watering"},
      {"invoice", "payment", "budget", "salary", "taxes", "receipt"},
  };
  const char* empty_texts[] = {"ok", "да", "12", "и так"};
  // A fixed seed with plain remainders instead of library distributions, whose results differ
  // between standard libraries: a counterexample can be reproduced anywhere.
  std::mt19937 rng(20250301);
  int mismatches = 0;
  std::string first_mismatch;
  for (int session_no = 0; session_no < 200; ++session_no) {
    const std::string session = "p-" + std::to_string(session_no);
    const int turns = 1 + static_cast<int>(rng() % 24);
    size_t vocabulary = rng() % vocabularies.size();
    std::vector<std::string> texts;
    for (int i = 0; i < turns; ++i) {
      // The list is kept from turn to turn and drawn again about once in five, possibly the same
      // one, which gives runs long enough to form segments.
      if (rng() % 5 == 0) vocabulary = rng() % vocabularies.size();
      if (rng() % 6 == 0) {
        texts.emplace_back(empty_texts[rng() % 4]);
        continue;
      }
      std::string text;
      for (int w = 1 + static_cast<int>(rng() % 3); w > 0; --w) {
        // About one word in eight is drawn from a random list, so that turns near a topic boundary
        // are not clear-cut.
        const auto& words = rng() % 8 == 0 ? vocabularies[rng() % vocabularies.size()] : vocabularies[vocabulary];
        text += std::string(text.empty() ? "" : " ") + words[rng() % words.size()];
      }
      texts.push_back(std::move(text));
    }
    std::vector<std::string> batches;
    // The inner loop advances i, and the last batch is cut to what is left: five turns with sizes
    // 4 and 3 give batches of 4 and 1.
    for (int i = 0; i < turns;) {
      const int size = 1 + static_cast<int>(rng() % 4);
      std::vector<int64_t> ids;
      std::string batch;
      for (int j = 0; j < size && i < turns; ++j, ++i) {
        // Times grow with i across batches, so this test covers appending; late arrivals and
        // removed nodes have tests of their own.
        ids.push_back(add_node(session, at_minute(i), texts[static_cast<size_t>(i)]));
        batch += (batch.empty() ? "" : " / ") + texts[static_cast<size_t>(i)];
      }
      ASSERT_TRUE(ingested(session, ids));
      batches.push_back("[" + batch + "]");
    }
    // Compared once, after the last batch, so an error in an early increment shows only if later
    // ones do not repair it.
    auto [incremental, rebuilt] = increment_and_rebuild(session);
    // The increment runs only when the two differ, and its old value 0 selects the first mismatch;
    // later ones are counted but not recorded.
    if (incremental != rebuilt && mismatches++ == 0) {
      for (const auto& b : batches) first_mismatch += b + " ";
    }
  }
  EXPECT_EQ(mismatches, 0) << "first counterexample, by batch: " << first_mismatch;
}

}  // namespace
}  // namespace tolva::vemora::testing
