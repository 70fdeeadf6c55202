// The topic tabs beside the engine's own topic threads: rows the threads wrote before the tabs'
// first creation are removed with it, the threads never write once the tabs exist, recall's
// topic scoping reads the tabs' rows, and the threads' earlier table layout is brought up to date.
#include <algorithm>

#include "support/temp_workspace.h"
#include "topics/topics.h"
#include "topics_fixture.h"
#include "vemora/engine.h"
#include "vemora/topics/context.h"

namespace tolva::topics::testing {
namespace {

using tolva::testing::ScopedEnv;

// Two writers meet here: store() puts turns into memory.db through the engine, file() places the
// same turns on a tab. They are linked only by the refs session-q-N and session-a-N, so file()
// needs the n of an earlier store() call.
class EngineThreads : public TopicsTest {
 protected:
  vemora::Engine engine() {
    auto e = vemora::Engine::open((dir() / "memory.db").string());
    // EXPECT rather than ASSERT, because a gtest ASSERT can only return from a void function.
    EXPECT_TRUE(e) << e.error();
    return std::move(*e);
  }

  // A question and its answer stored by the engine in the tabs' session.
  void store(vemora::Engine& e, int n, const std::string& question, const std::string& answer) {
    std::vector<vemora::RawTurn> turns(2);
    for (int i = 0; i < 2; ++i) {
      turns[i].source_ref = (i == 0 ? "session-q-" : "session-a-") + std::to_string(n);
      turns[i].channel = "core";
      turns[i].kind = i == 0 ? "question" : "say";
      turns[i].text = i == 0 ? question : answer;
      turns[i].session_ref = std::string(kDefaultSessionRef);
      // The hour is a zero followed by n, so n must stay a single digit: n = 2 gives
      // 2025-03-09T02:00:00Z, shared by the question and its answer.
      turns[i].at = "2025-03-09T0" + std::to_string(n) + ":00:00Z";
    }
    auto stored = e.ingest_batch("session", turns);
    ASSERT_TRUE(stored) << stored.error();
  }

  void file(int64_t tab, int n, const std::string& question) {
    auto ids = record_ingested_turns(dir(), kDefaultSessionRef, tab,
                                     {"session-q-" + std::to_string(n), "session-a-" + std::to_string(n)}, question,
                                     clock_);
    ASSERT_TRUE(ids) << ids.error();
    // Two ids mean both refs were matched to stored nodes; the row counts checked by the tests
    // rely on that.
    ASSERT_EQ(ids->size(), 2u);
  }
};

TEST_F(EngineThreads, TheTabsFirstCreationRemovesTheThreadsRows) {
  {
    // The inner block limits the setting and the open engine to this one write. No tabs exist yet,
    // so the threads are free to place the question and the answer, one row each.
    ScopedEnv on("VEMO_TOPICS", "on");
    auto e = engine();
    store(e, 1, "Где отчёт о ремонте крыши?", "В папке «Отчёты».");
  }
  ASSERT_EQ(query_int("SELECT count(*) FROM node_topics"), 2);
  ASSERT_EQ(query_int("SELECT min(pos) FROM node_topics"), 0);  // the threads count from 0
  auto tabs = list_topics(dir(), kDefaultSessionRef, 1, clock_);
  ASSERT_TRUE(tabs) << tabs.error();
  // The tab starts empty: it does not take over the two rows the threads had placed.
  EXPECT_EQ(tabs->at(0).turn_count, 0u);
  EXPECT_EQ(query_int("SELECT count(*) FROM node_topics"), 0);
  EXPECT_EQ(query_int("SELECT count(*) FROM topic_segments"), 0);

  // Later operations keep the tabs' own rows.
  file(1, 1, "Где отчёт о ремонте крыши?");
  // The clearing belongs to the creation of the tabs alone. If it ran on each call, this second
  // listing would wipe the two rows just filed.
  ASSERT_TRUE(list_topics(dir(), kDefaultSessionRef, 1, clock_));
  EXPECT_EQ(query_int("SELECT count(*) FROM node_topics"), 2);
}

TEST_F(EngineThreads, RecallIsScopedByTheTabsRows) {
  auto e = engine();
  // Must come before the engine stores anything, since existing tabs are what keeps the threads
  // from writing. The new tab gets number 2, beside the default tab 1.
  ASSERT_TRUE(create_topic(dir(), kDefaultSessionRef, std::string("Сад"), clock_));
  {
    ScopedEnv on("VEMO_TOPICS", "on");  // the tabs own the index: the threads stay out
    ::testing::internal::CaptureStderr();
    store(e, 1, "Когда починят крышу и кровлю?", "Кровельщик починит крышу во вторник.");
    // The garden answer names the roof on purpose: an unscoped search for the roof finds it, so
    // its absence later can only come from the scoping.
    store(e, 2, "Когда поливать розы в саду?", "Розы в саду поливают утром, крыша сарая не мешает.");
    store(e, 3, "Сколько стоит ремонт кровли крыши?", "Ремонт кровли крыши стоит сорок тысяч.");
    (void)::testing::internal::GetCapturedStderr();
  }
  file(1, 1, "Когда починят крышу и кровлю?");
  file(2, 2, "Когда поливать розы в саду?");
  file(1, 3, "Сколько стоит ремонт кровли крыши?");
  ASSERT_EQ(query_int("SELECT count(*) FROM node_topics"), 6);
  // The threads count positions from 0 and the tabs from 1, so a minimum of 1 shows that no thread
  // row slipped in.
  ASSERT_EQ(query_int("SELECT min(pos) FROM node_topics"), 1);  // only the tabs' rows

  auto ctx = vemora::topics::context(e.conn(), vemora::TopicOpts{}, "ремонт крыши");
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->session_ref, kDefaultSessionRef);
  EXPECT_EQ(ctx->topic_no, 1);
  // Nodes are counted here, not turns: turns 1 and 3 on tab 1 give four, turn 2 on tab 2 gives the
  // other two.
  EXPECT_EQ(ctx->in_topic.size(), 4u);
  EXPECT_EQ(ctx->other_topics.size(), 2u);

  // The same open engine is queried under changing environment settings, so these must take effect
  // per recall and not only when the engine is opened. The fixed time keeps the result independent
  // of the real clock.
  auto recall = [&] {
    vemora::RecallQuery q;
    q.text = "крыша";
    q.now = "2025-03-10T12:00:00Z";
    std::vector<std::string> texts;
    for (const auto& h : e.recall(q).hits) texts.push_back(h.text);
    return texts;
  };
  // A plain, case-sensitive byte search: it matches the lowercase word inside the stored garden
  // question and answer, and neither of the roof turns contains it.
  auto garden = [](const std::vector<std::string>& texts) {
    return std::any_of(texts.begin(), texts.end(), [](const std::string& t) { return t.find("сад") != t.npos; });
  };
  ASSERT_TRUE(garden(recall())) << "the garden answer mentions the roof too";
  ScopedEnv filter("VEMO_TOPIC_FILTER", "filter");
  auto scoped = recall();
  // Without this check an empty recall would satisfy the next expectation for the wrong reason.
  ASSERT_FALSE(scoped.empty());
  EXPECT_FALSE(garden(scoped));
  // The filter is still on; naming tab 2 now decides the scope, even though the query is about the
  // roof.
  ScopedEnv tab("VEMO_TOPIC_ID", "2");
  auto garden_only = recall();
  ASSERT_FALSE(garden_only.empty());
  for (const auto& t : garden_only) EXPECT_NE(t.find("сад"), std::string::npos) << t;
}

// The topic tables as the threads' earlier layout left them: segments without last_at_utc and the
// earlier session index; with or without the tabs of an earlier program beside them.
TEST_F(EngineThreads, TheThreadsEarlierLayoutIsBroughtUpToDate) {
  struct Case {
    const char* name;
    bool tabs_made_before;
    // Rows survive only if the tabs' table is already there. With no tabs, the listing counts as
    // their first creation and clears both rows.
    int64_t rows_after;  // node_topics rows once the tabs have run
  } cases[] = {{"tabs not yet made", false, 0}, {"tabs made by an earlier program", true, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases share one database, so the topic tables left by the previous case are dropped
    // first.
    ASSERT_TRUE(db().exec("DROP TABLE IF EXISTS node_topics; DROP TABLE IF EXISTS topic_segments;"
                          "DROP TABLE IF EXISTS tolva_topic_tabs;"));
    // The nodes of the first case are not dropped, so the case name goes into the refs to keep
    // them distinct.
    int64_t q = add_node("question", "Где отчёт о крыше?", "session-q-" + std::string(c.name), "2025-03-09T07:05:41Z");
    int64_t a = add_node("say", "В папке.", "session-a-" + std::string(c.name), "2025-03-09T07:06:00Z");
    auto earlier = db();
    ASSERT_TRUE(earlier.exec(
        "CREATE TABLE node_topics(node_id INTEGER PRIMARY KEY, session_ref TEXT NOT NULL, topic_no INTEGER NOT NULL, "
        "seg_no INTEGER NOT NULL, pos INTEGER NOT NULL);"
        "CREATE INDEX idx_node_topics_s ON node_topics(session_ref);"
        "CREATE TABLE topic_segments(session_ref TEXT NOT NULL, seg_no INTEGER NOT NULL, start_pos INTEGER NOT NULL, "
        "topic_no INTEGER NOT NULL, started_at TEXT NOT NULL, n INTEGER NOT NULL, terms TEXT NOT NULL, "
        "PRIMARY KEY(session_ref, seg_no));"
        "INSERT INTO topic_segments VALUES('tolva-main', 1, 1, 2, '2025-03-09T07:05:41Z', 2, 'отчёт, крыше');"));
    // Both nodes go to topic 2, segment 1, at positions 1 and 2, which agrees with the segment row
    // above: start 1, count 2.
    auto place = earlier.prepare("INSERT INTO node_topics VALUES(?1, 'tolva-main', 2, 1, ?2)");
    ASSERT_TRUE(place);
    ASSERT_TRUE(place->bind_all(q, 1).run());
    // SQLite refuses new bindings on a statement that has been stepped until it is reset.
    place->reset();
    ASSERT_TRUE(place->bind_all(a, 2).run());
    if (c.tabs_made_before) {
      ASSERT_TRUE(earlier.exec(
          "CREATE TABLE tolva_topic_tabs(session_ref TEXT NOT NULL, topic_no INTEGER NOT NULL, title TEXT NOT NULL, "
          "created_at TEXT NOT NULL, updated_at TEXT NOT NULL, archived INTEGER NOT NULL DEFAULT 0, "
          "PRIMARY KEY(session_ref, topic_no));"
          "INSERT INTO tolva_topic_tabs VALUES('tolva-main', 1, 'Основная', 'x', 'x', 0);"
          "INSERT INTO tolva_topic_tabs VALUES('tolva-main', 2, 'Крыша', 'x', 'x', 0);"));
    }

    // This ordinary listing is what triggers the upgrade; there is no separate migration call.
    auto tabs = list_topics(dir(), kDefaultSessionRef, 1, clock_);
    ASSERT_TRUE(tabs) << tabs.error();
    EXPECT_EQ(query_int("SELECT count(*) FROM node_topics"), c.rows_after);
    if (c.tabs_made_before) {
      ASSERT_EQ(tabs->size(), 2u);
      // Question and answer are two rows but one turn.
      EXPECT_EQ(tabs->at(1).turn_count, 1u) << "the tab keeps its filed turn";
      // The added column is filled from the segment's last node, the answer at 07:06:00, and not
      // from started_at, which is 07:05:41.
      EXPECT_EQ(query_text("SELECT last_at_utc FROM topic_segments WHERE seg_no = 1"), "2025-03-09T07:06:00Z");
    }
    auto later = create_topic(dir(), kDefaultSessionRef, std::string("Сад"), clock_);
    ASSERT_TRUE(later) << later.error();
    // Numbering follows the existing tabs, not the old segments: with only the default tab the
    // next is 2, although the removed rows also used topic 2; with tabs 1 and 2 it is 3.
    EXPECT_EQ(later->topic_no, c.tabs_made_before ? 3 : 2);
  }
}

}  // namespace
}  // namespace tolva::topics::testing
