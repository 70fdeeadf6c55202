// The topic tabs beside the engine's own topic threads: rows the threads wrote before the tabs'
// first creation are removed with it, the threads never write once the tabs exist, and recall's
// topic scoping reads the tabs' rows.
#include <algorithm>

#include "support/temp_workspace.h"
#include "topics/topics.h"
#include "topics_fixture.h"
#include "vemora/engine.h"
#include "vemora/topics/context.h"

namespace tolva::topics::testing {
namespace {

using tolva::testing::ScopedEnv;

class EngineThreads : public TopicsTest {
 protected:
  vemora::Engine engine() {
    auto e = vemora::Engine::open((dir() / "memory.db").string());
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
    ASSERT_EQ(ids->size(), 2u);
  }
};

TEST_F(EngineThreads, TheTabsFirstCreationRemovesTheThreadsRows) {
  {
    ScopedEnv on("VEMO_TOPICS", "on");
    auto e = engine();
    store(e, 1, "Где отчёт о ремонте крыши?", "В папке «Отчёты».");
  }
  ASSERT_EQ(query_int("SELECT count(*) FROM node_topics"), 2);
  ASSERT_EQ(query_int("SELECT min(pos) FROM node_topics"), 0);  // the threads count from 0
  auto tabs = list_topics(dir(), kDefaultSessionRef, 1, clock_);
  ASSERT_TRUE(tabs) << tabs.error();
  EXPECT_EQ(tabs->at(0).turn_count, 0u);
  EXPECT_EQ(query_int("SELECT count(*) FROM node_topics"), 0);
  EXPECT_EQ(query_int("SELECT count(*) FROM topic_segments"), 0);

  // Later operations keep the tabs' own rows.
  file(1, 1, "Где отчёт о ремонте крыши?");
  ASSERT_TRUE(list_topics(dir(), kDefaultSessionRef, 1, clock_));
  EXPECT_EQ(query_int("SELECT count(*) FROM node_topics"), 2);
}

TEST_F(EngineThreads, RecallIsScopedByTheTabsRows) {
  auto e = engine();
  ASSERT_TRUE(create_topic(dir(), kDefaultSessionRef, std::string("Сад"), clock_));
  {
    ScopedEnv on("VEMO_TOPICS", "on");  // the tabs own the index: the threads stay out
    ::testing::internal::CaptureStderr();
    store(e, 1, "Когда починят крышу и кровлю?", "Кровельщик починит крышу во вторник.");
    store(e, 2, "Когда поливать розы в саду?", "Розы в саду поливают утром, крыша сарая не мешает.");
    store(e, 3, "Сколько стоит ремонт кровли крыши?", "Ремонт кровли крыши стоит сорок тысяч.");
    (void)::testing::internal::GetCapturedStderr();
  }
  file(1, 1, "Когда починят крышу и кровлю?");
  file(2, 2, "Когда поливать розы в саду?");
  file(1, 3, "Сколько стоит ремонт кровли крыши?");
  ASSERT_EQ(query_int("SELECT count(*) FROM node_topics"), 6);
  ASSERT_EQ(query_int("SELECT min(pos) FROM node_topics"), 1);  // only the tabs' rows

  auto ctx = vemora::topics::context(e.conn(), vemora::TopicOpts{}, "ремонт крыши");
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->session_ref, kDefaultSessionRef);
  EXPECT_EQ(ctx->topic_no, 1);
  EXPECT_EQ(ctx->in_topic.size(), 4u);
  EXPECT_EQ(ctx->other_topics.size(), 2u);

  auto recall = [&] {
    vemora::RecallQuery q;
    q.text = "крыша";
    q.now = "2025-03-10T12:00:00Z";
    std::vector<std::string> texts;
    for (const auto& h : e.recall(q).hits) texts.push_back(h.text);
    return texts;
  };
  auto garden = [](const std::vector<std::string>& texts) {
    return std::any_of(texts.begin(), texts.end(), [](const std::string& t) { return t.find("сад") != t.npos; });
  };
  ASSERT_TRUE(garden(recall())) << "the garden answer mentions the roof too";
  ScopedEnv filter("VEMO_TOPIC_FILTER", "filter");
  auto scoped = recall();
  ASSERT_FALSE(scoped.empty());
  EXPECT_FALSE(garden(scoped));
  ScopedEnv tab("VEMO_TOPIC_ID", "2");
  auto garden_only = recall();
  ASSERT_FALSE(garden_only.empty());
  for (const auto& t : garden_only) EXPECT_NE(t.find("сад"), std::string::npos) << t;
}

}  // namespace
}  // namespace tolva::topics::testing
