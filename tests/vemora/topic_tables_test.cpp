// The topic tables and options: the tuning options read from the environment (recall's scoping
// options are tested with the recall services' defaults), the schema with the migration of the
// layout without last_at_utc, and the probes on a connection that cannot be read.
#include "support/temp_workspace.h"
#include "topic_fixture.h"
#include "vemora/topics/options.h"
#include "vemora/topics/schema.h"
#include "vemora/topics/topic_threads.h"

namespace tolva::vemora::testing {
namespace {

using tolva::testing::ScopedEnv;
using namespace vemora::topics;

TEST(TopicOptions, ThresholdsFallBackToTheirDefaults) {
  struct Case {
    const char* value;
    double want;  // for tau; reentry takes the value or its own default the same way
    bool is_default;
  };
  const Case cases[] = {
      {"0.25 ", 0.25, false}, {"1e-1", 0.1, false}, {" -0.5", -0.5, false}, {"inf", 0, true},
      {"NaN", 0, true},       {"abc", 0, true},      {"", 0, true},          {nullptr, 0, true},
      {"1e999", 0, true},     {"0x1p-3", 0, true},
  };
  for (const auto& c : cases) {
    ScopedEnv tau("VEMO_TOPIC_TAU", c.value);
    ScopedEnv reentry("VEMO_TOPIC_REENTRY", c.value);
    ScopedEnv filter("VEMO_TOPIC_FILTER", "boost");
    const char* label = c.value ? c.value : "(unset)";
    EXPECT_DOUBLE_EQ(tau_from_env(), c.is_default ? kDefaultTau : c.want) << label;
    EXPECT_DOUBLE_EQ(reentry_from_env(), c.is_default ? kDefaultReentry : c.want) << label;
    SegmentOptions seg = SegmentOptions::from_env();
    EXPECT_DOUBLE_EQ(seg.tau, tau_from_env()) << label;
    EXPECT_DOUBLE_EQ(seg.reentry, reentry_from_env()) << label;
    EXPECT_DOUBLE_EQ(TopicOpts::from_env()->reentry, reentry_from_env()) << label;
  }
}

class TopicSchema : public TopicFixture {};

TEST_F(TopicSchema, CreatesBothTablesAndDropsTheEarlierIndex) {
  ASSERT_TRUE(conn().exec("CREATE TABLE node_topics(node_id INTEGER PRIMARY KEY, session_ref TEXT NOT NULL, "
                          "topic_no INTEGER NOT NULL, seg_no INTEGER NOT NULL, pos INTEGER NOT NULL);"
                          "CREATE INDEX idx_node_topics_s ON node_topics(session_ref);"));
  EXPECT_FALSE(has_column(conn()));
  ASSERT_TRUE(ensure_topic_schema(conn()));
  EXPECT_TRUE(has_column(conn()));
  EXPECT_EQ(rows("SELECT name FROM sqlite_master WHERE name LIKE 'idx_node_topics%' OR name LIKE "
                 "'idx_topic_segments%' ORDER BY name"),
            (std::vector<std::string>{"idx_node_topics_session", "idx_topic_segments_last_at"}));
  EXPECT_EQ(rows("SELECT name || ':' || type || ':' || \"notnull\" || ':' || pk FROM pragma_table_info('topic_segments')"),
            (std::vector<std::string>{"session_ref:TEXT:1:1", "seg_no:INTEGER:1:2", "start_pos:INTEGER:1:0",
                                      "topic_no:INTEGER:1:0", "started_at:TEXT:1:0", "last_at_utc:TEXT:1:0",
                                      "n:INTEGER:1:0", "terms:TEXT:1:0"}));
}

// The two tables as the layout before last_at_utc made them.
constexpr std::string_view kEarlierLayout =
    "CREATE TABLE node_topics(node_id INTEGER PRIMARY KEY, session_ref TEXT NOT NULL, topic_no INTEGER NOT NULL, "
    "seg_no INTEGER NOT NULL, pos INTEGER NOT NULL);"
    "CREATE TABLE topic_segments(session_ref TEXT NOT NULL, seg_no INTEGER NOT NULL, start_pos INTEGER NOT NULL, "
    "topic_no INTEGER NOT NULL, started_at TEXT NOT NULL, n INTEGER NOT NULL, terms TEXT NOT NULL, "
    "PRIMARY KEY(session_ref, seg_no));";

TEST_F(TopicSchema, TheEarlierLayoutGetsLastAtFromItsNodesOnceAndOnlyOnce) {
  int64_t a = add_node("s", "2025-01-01T10:00:00Z", "first");
  int64_t b = add_node("s", "2025-01-01T11:00:00Z", "second");
  ASSERT_TRUE(conn().exec(std::string(kEarlierLayout) +
      "INSERT INTO topic_segments VALUES('s', 0, 0, 1, '2025-01-01T10:00:00Z', 2, '{}');"
      "INSERT INTO topic_segments VALUES('s', 1, 2, 2, '2024-12-31T09:00:00Z', 1, '{}');"));
  auto place = conn().prepare("INSERT INTO node_topics VALUES(?1, 's', 1, 0, ?2)");
  ASSERT_TRUE(place);
  ASSERT_TRUE(place->bind_all(a, 0).run());
  place->reset();
  ASSERT_TRUE(place->bind_all(b, 1).run());
  // A row of segment 1 whose node is gone joins nothing.
  ASSERT_TRUE(conn().exec("INSERT INTO node_topics VALUES(999, 's', 2, 1, 2)"));

  ASSERT_TRUE(ensure_topic_schema(conn()));
  const std::vector<std::string> migrated{"0|2025-01-01T11:00:00Z", "1|2024-12-31T09:00:00Z"};
  EXPECT_EQ(rows("SELECT seg_no, last_at_utc FROM topic_segments ORDER BY seg_no"), migrated);
  const auto schema = rows("SELECT sql FROM sqlite_master WHERE tbl_name IN ('node_topics','topic_segments') ORDER BY name");

  // The second run leaves the column as it is, even where it no longer matches the nodes.
  ASSERT_TRUE(conn().exec("UPDATE topic_segments SET last_at_utc='kept' WHERE seg_no=0"));
  ASSERT_TRUE(ensure_topic_schema(conn()));
  EXPECT_EQ(rows("SELECT seg_no, last_at_utc FROM topic_segments ORDER BY seg_no"),
            (std::vector<std::string>{"0|kept", "1|2024-12-31T09:00:00Z"}));
  EXPECT_EQ(rows("SELECT sql FROM sqlite_master WHERE tbl_name IN ('node_topics','topic_segments') ORDER BY name"),
            schema);
}

// The column is added and filled in one step: a run stopped between the two would leave every
// segment without its time, and the next run would take the column for migrated.
TEST_F(TopicSchema, AMigrationStoppedPartWayLeavesTheEarlierLayoutForTheNextRun) {
  int64_t a = add_node("s", "2025-01-01T10:00:00Z", "first");
  ASSERT_TRUE(conn().exec(std::string(kEarlierLayout) +
      "INSERT INTO topic_segments VALUES('s', 0, 0, 1, '2024-12-31T09:00:00Z', 1, '{}');"
      "CREATE TRIGGER stop_fill BEFORE UPDATE ON topic_segments BEGIN SELECT RAISE(ABORT, 'stopped'); END;"));
  auto place = conn().prepare("INSERT INTO node_topics VALUES(?1, 's', 1, 0, 0)");
  ASSERT_TRUE(place);
  ASSERT_TRUE(place->bind_all(a).run());

  auto stopped = ensure_topic_schema(conn());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "stopped");
  EXPECT_FALSE(has_column(conn())) << "the column stayed without its values";
  EXPECT_TRUE(conn().autocommit());

  ASSERT_TRUE(conn().exec("DROP TRIGGER stop_fill"));
  ASSERT_TRUE(ensure_topic_schema(conn()));
  EXPECT_EQ(rows("SELECT last_at_utc FROM topic_segments"), (std::vector<std::string>{"2025-01-01T10:00:00Z"}));
}

TEST(TopicProbes, AnUnreadableDatabaseAnswersFalseAndNoContext) {
  tolva::testing::TempWorkspace ws;
  ws.write("broken.db", std::string(4096, 'x'));
  auto conn = Conn::open(ws.path("broken.db").string(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(conn) << conn.error();
  EXPECT_FALSE(table_exists(*conn, "nodes"));
  EXPECT_FALSE(has_column(*conn));
  EXPECT_FALSE(ensure_topic_schema(*conn));
  TopicThreads threads;
  EXPECT_FALSE(threads.context(*conn, TopicOpts{.topic_id = 1, .session = "s"}, "q"));
  ScopedEnv topics("VEMO_TOPICS", nullptr);
  EXPECT_EQ(threads.ingest_enabled(*conn), Result<bool>(false));
}

}  // namespace
}  // namespace tolva::vemora::testing
