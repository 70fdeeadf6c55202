// The topic context of a recall: the latest session, the topic resolved from the query with its
// re-entry threshold, forced sessions and topics, unreadable rows, the tabs' word-list terms, and
// recall's filter and boost over an index the engine's threads wrote.
#include "topic_fixture.h"
#include "vemora/recall/recall.h"
#include "vemora/topics/context.h"
#include "vemora/topics/options.h"
#include "vemora/topics/schema.h"
#include "vemora/topics/topic_threads.h"

namespace tolva::vemora::testing {
namespace {

using tolva::testing::ScopedEnv;
using namespace vemora::topics;

class TopicContext : public TopicFixture {
 protected:
  void SetUp() override {
    TopicFixture::SetUp();
    ASSERT_TRUE(ensure_topic_schema(conn()));
  }

  // A segment row and node rows for the given ids, positions from `pos` on.
  void segment(std::string_view session, int64_t seg_no, int64_t topic_no, std::string_view terms,
               std::string_view last_at, std::initializer_list<int64_t> ids, int64_t pos) {
    auto seg = conn().prepare(
        "INSERT INTO topic_segments(session_ref, seg_no, start_pos, topic_no, started_at, last_at_utc, n, terms) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?5, ?6, ?7)");
    ASSERT_TRUE(seg) << seg.error();
    ASSERT_TRUE(seg->bind_all(session, seg_no, pos, topic_no, last_at, static_cast<int64_t>(ids.size()), terms).run());
    auto node = conn().prepare("INSERT INTO node_topics VALUES(?1, ?2, ?3, ?4, ?5)");
    ASSERT_TRUE(node);
    for (int64_t id : ids) {
      node->reset();
      ASSERT_TRUE(node->bind_all(id, session, topic_no, seg_no, pos++).run());
    }
  }

  // Session "s": topic 1 (nodes 1, 2) with the given terms, then the current topic 2 (node 3).
  void two_topics(std::string_view earlier_terms) {
    segment("s", 0, 1, earlier_terms, "2025-01-01T10:01:00Z", {1, 2}, 0);
    segment("s", 1, 2, R"({"garden":5})", "2025-01-01T10:02:00Z", {3}, 2);
  }

  std::optional<int64_t> resolved(std::string_view query, double reentry = kDefaultReentry) {
    return resolve_topic(conn(), "s", query, reentry);
  }
};

TEST_F(TopicContext, TheQueryReturnsToAnEarlierTopicFromTheReentryThresholdOn) {
  // cosine(roof, {roof:3, x:24, y:6, z:2}) = 3 / 25 = 0.12 exactly; with z:3 it is 3 / √630 ≈ 0.1195.
  two_topics(R"({"roof":3,"x":24,"y":6,"z":2})");
  EXPECT_EQ(resolved("roof"), 1);
  EXPECT_EQ(resolved("roof", 0.5), 2);
  EXPECT_EQ(resolved("и да 12"), 2);  // no terms: the topic of the last indexed node
  EXPECT_EQ(resolved("chimney"), 2);  // nothing similar
  EXPECT_FALSE(resolve_topic(conn(), "nobody", "roof", kDefaultReentry));
}

TEST_F(TopicContext, JustBelowTheThresholdTheQueryStaysOnTheCurrentTopic) {
  two_topics(R"({"roof":3,"x":24,"y":6,"z":3})");
  EXPECT_EQ(resolved("roof"), 2);
  EXPECT_EQ(resolved("roof", 0.11), 1);
}

TEST_F(TopicContext, TiesKeepTheCurrentTopicThenTheLowerNumber) {
  segment("s", 0, 1, R"({"roof":1})", "2025-01-01T10:01:00Z", {1}, 0);
  segment("s", 1, 2, R"({"roof":1})", "2025-01-01T10:02:00Z", {2}, 1);
  segment("s", 2, 3, R"({"roof":1})", "2025-01-01T10:03:00Z", {3}, 2);
  segment("s", 3, 4, R"({"garden":1})", "2025-01-01T10:04:00Z", {4}, 3);
  EXPECT_EQ(resolved("roof"), 1);  // three equal earlier topics: the lowest number
  ASSERT_TRUE(conn().exec("UPDATE node_topics SET topic_no=3 WHERE node_id=4"));
  EXPECT_EQ(resolved("roof"), 3);  // the current topic is as similar as the others
}

TEST_F(TopicContext, ContextSplitsTheSessionsNodesByTopic) {
  two_topics(R"({"roof":3})");
  segment("t", 0, 1, R"({"roof":1})", "2024-06-01T00:00:00Z", {7}, 0);
  TopicThreads threads;
  auto ctx = threads.context(conn(), TopicOpts{.boost = true}, "roof");
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->session_ref, "s");  // the segment with the latest last_at_utc
  EXPECT_EQ(ctx->topic_no, 1);
  EXPECT_EQ(ctx->in_topic, (IdSet{1, 2}));
  EXPECT_EQ(ctx->other_topics, (IdSet{3}));
  EXPECT_TRUE(ctx->boost);

  ctx = threads.context(conn(), TopicOpts{.topic_id = 2, .session = std::nullopt}, "roof");
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->in_topic, (IdSet{3}));
  EXPECT_FALSE(ctx->boost);

  ctx = threads.context(conn(), TopicOpts{.session = "t"}, "anything");
  ASSERT_TRUE(ctx);  // a single topic: nothing outside it
  EXPECT_EQ(ctx->in_topic, (IdSet{7}));
  EXPECT_TRUE(ctx->other_topics.empty());

  EXPECT_FALSE(threads.context(conn(), TopicOpts{.topic_id = 9}, "roof"));  // a topic the session lacks
  EXPECT_FALSE(threads.context(conn(), TopicOpts{.session = "none"}, "roof"));
}

TEST_F(TopicContext, WithoutLastAtTheLatestSessionIsThatOfTheNewestIndexedNode) {
  int64_t a = add_node("s-a", "2025-01-01T10:00:00Z", "roof");
  int64_t b = add_node("s-b", "2025-01-01T10:00:00Z", "roof");  // same time, larger id
  add_node("s-c", "2025-01-01T09:00:00Z", "roof");
  ASSERT_TRUE(conn().exec("DROP TABLE topic_segments"));
  ASSERT_TRUE(conn().exec("CREATE TABLE topic_segments(session_ref TEXT NOT NULL, seg_no INTEGER NOT NULL, "
                          "start_pos INTEGER NOT NULL, topic_no INTEGER NOT NULL, started_at TEXT NOT NULL, "
                          "n INTEGER NOT NULL, terms TEXT NOT NULL)"));
  auto node = conn().prepare("INSERT INTO node_topics VALUES(?1, ?2, 1, 0, 0)");
  ASSERT_TRUE(node);
  ASSERT_TRUE(node->bind_all(a, "s-a").run());
  node->reset();
  ASSERT_TRUE(node->bind_all(b, "s-b").run());
  auto ctx = topics::context(conn(), TopicOpts{}, "");
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->session_ref, "s-b");
}

TEST_F(TopicContext, UnreadableRowsGiveNoContext) {
  two_topics(R"({"roof":3})");
  ASSERT_TRUE(topics::context(conn(), TopicOpts{}, "roof"));
  ASSERT_TRUE(conn().exec("UPDATE topic_segments SET topic_no='one' WHERE seg_no=0"));
  EXPECT_FALSE(topics::context(conn(), TopicOpts{}, "roof"));  // the topic cannot be resolved
  EXPECT_TRUE(topics::context(conn(), TopicOpts{.topic_id = 2}, "roof"));
  ASSERT_TRUE(conn().exec("UPDATE node_topics SET topic_no=x'00' WHERE node_id=1"));
  EXPECT_FALSE(topics::context(conn(), TopicOpts{.topic_id = 2}, "roof"));
  ASSERT_TRUE(conn().exec("DROP TABLE node_topics"));
  EXPECT_FALSE(topics::context(conn(), TopicOpts{.topic_id = 2, .session = "s"}, "roof"));
}

TEST_F(TopicContext, TheTabsWordListsReadAsTheBagsOfTheirWords) {
  // The tabs number from 1 and store words joined by ", ".
  segment("tolva-main", 1, 1, "крыша, кровля, ремонт", "2025-01-01T10:01:00Z", {1, 2}, 1);
  segment("tolva-main", 2, 2, "сад, розы, полив", "2025-01-01T10:02:00Z", {3, 4}, 3);
  auto ctx = topics::context(conn(), TopicOpts{}, "когда ремонт кровли?");
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->session_ref, "tolva-main");
  EXPECT_EQ(ctx->topic_no, 1);
  EXPECT_EQ(ctx->in_topic, (IdSet{1, 2}));
  EXPECT_EQ(ctx->other_topics, (IdSet{3, 4}));
}

class TopicRecall : public TopicFixture {
 protected:
  void SetUp() override {
    TopicFixture::SetUp();
    ScopedEnv on("VEMO_TOPICS", "on");
    const char* texts[] = {"the roof tiles are leaking again",    "a roofer will repair the roof tiles",
                           "roof gutter and tiles need cleaning", "the garden roses need pruning",
                           "garden flowers and roses watering",   "garden seeds and roses",
                           "garden roses grow near the old roof"};
    std::vector<RawTurn> batch;
    for (int i = 0; i < 7; ++i) {
      RawTurn t = turn("t" + std::to_string(i), "core", "say", texts[i]);
      t.session_ref = "s";
      t.at = "2025-02-20T10:0" + std::to_string(i) + ":00Z";
      batch.push_back(std::move(t));
    }
    ingest("session", batch);
    ASSERT_EQ(rows("SELECT DISTINCT topic_no FROM node_topics ORDER BY topic_no"),
              (std::vector<std::string>{"1", "2"}));
    garden_roof_ = id_of("t6");
  }

  std::vector<Hit> recall(std::string_view question) {
    RecallQuery q;
    q.text = std::string(question);
    q.now = "2025-03-01T12:00:00Z";
    return recall_with_provider(conn(), q, nullptr, engine_->services(), clock_).hits;
  }

  static bool has(const std::vector<Hit>& hits, int64_t id) {
    return std::any_of(hits.begin(), hits.end(), [&](const Hit& h) { return h.id == id; });
  }

  int64_t garden_roof_ = 0;  // the garden topic's node that mentions the roof
};

TEST_F(TopicRecall, FilterModeKeepsTheResolvedTopicAndBoostModeReweighsIt) {
  auto plain = recall("roof tiles repair");
  ASSERT_TRUE(has(plain, garden_roof_)) << "the off-topic mention is found without scoping";
  {
    ScopedEnv filter("VEMO_TOPIC_FILTER", "filter");
    auto hits = recall("roof tiles repair");
    ASSERT_FALSE(hits.empty());
    EXPECT_FALSE(has(hits, garden_roof_));
    for (const Hit& h : hits) EXPECT_NE(h.text.find("roof"), std::string::npos) << h.text;
    // A forced topic keeps the garden instead.
    ScopedEnv id("VEMO_TOPIC_ID", "2");
    auto forced = recall("roof tiles repair");
    ASSERT_FALSE(forced.empty());
    for (const Hit& h : forced) EXPECT_NE(h.text.find("garden"), std::string::npos) << h.text;
  }
  {
    // Boost mode filters nothing; favouring the garden topic lifts its roof mention above a roof turn.
    ScopedEnv boost("VEMO_TOPIC_FILTER", "boost");
    EXPECT_EQ(ids_of(recall("roof tiles repair")), ids_of(plain));
    ScopedEnv id("VEMO_TOPIC_ID", "2");
    auto hits = recall("roof tiles repair");
    auto before = [](const std::vector<Hit>& list, int64_t a, int64_t b) {
      auto ids = ids_of(list);
      return std::find(ids.begin(), ids.end(), a) < std::find(ids.begin(), ids.end(), b);
    };
    EXPECT_EQ(hits.size(), plain.size());
    EXPECT_FALSE(before(plain, garden_roof_, id_of("t0")));
    EXPECT_TRUE(before(hits, garden_roof_, id_of("t0")));
  }
  {
    // Bad scoping input leaves recall as it is without scoping.
    ScopedEnv filter("VEMO_TOPIC_FILTER", "filter");
    ScopedEnv session("VEMO_TOPIC_SESSION", "no such session");
    EXPECT_EQ(ids_of(recall("roof tiles repair")), ids_of(plain));
  }
}

}  // namespace
}  // namespace tolva::vemora::testing
