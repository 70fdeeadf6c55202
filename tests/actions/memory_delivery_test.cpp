// Delivery into the real memory engine: records become nodes, a record re-sent after a failed mark
// is not stored twice, and the busy retry outlasts a writer that holds the memory database for
// longer than the engine's own 5 s busy wait.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "actions/ingest_retry.h"
#include "actions/journal.h"
#include "common/sqlite.h"
#include "recording_memory.h"
#include "support/temp_workspace.h"
#include "vemora/engine.h"

namespace tolva::actions {
namespace {

using tolva::testing::TempWorkspace;

int64_t count_rows(const fs::path& db_path, const std::string& sql) {
  auto db = sql::Db::open(db_path);
  EXPECT_TRUE(db) << db.error();
  auto st = db->prepare(sql);
  EXPECT_TRUE(st) << st.error();
  auto row = st->step();
  EXPECT_TRUE(row && *row);
  return st->int64(0);
}

int64_t shell_action_nodes(const fs::path& memory_db) {
  return count_rows(memory_db, "SELECT count(*) FROM nodes WHERE source_ref LIKE 'shell_action:%'");
}

class MemoryDeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The journal creates the memory folder; the engine expects it to exist.
    auto journal = ShellActionJournal::open(ws_.path("memory/actions.db"));
    ASSERT_TRUE(journal) << journal.error();
    journal_.emplace(std::move(*journal));
    auto engine = vemora::Engine::open(memory_db().string());
    ASSERT_TRUE(engine) << engine.error();
    engine_.emplace(std::move(*engine));
  }
  fs::path memory_db() const { return ws_.path("memory/memory.db"); }
  void done_action(const std::string& id, int64_t seq) {
    ASSERT_TRUE(journal_->record_intent(id, "req-1", "dlg", seq, "shell", "1.0", "codex", "ls " + id));
    ASSERT_TRUE(journal_->record_outcome(id, true, "файлы " + id));
  }

  TempWorkspace ws_;
  std::optional<vemora::Engine> engine_;
  std::optional<ShellActionJournal> journal_;
};

TEST_F(MemoryDeliveryTest, RecordsBecomeNodesAndAFailedMarkStoresNothingTwice) {
  done_action("e1", 1);
  done_action("e2", 2);
  auto delivered = journal_->deliver_to_vemo(*engine_, "dlg");
  ASSERT_TRUE(delivered) << delivered.error();
  EXPECT_EQ(*delivered, 1u);
  EXPECT_EQ(shell_action_nodes(memory_db()), 1);
  EXPECT_EQ(count_rows(memory_db(), "SELECT count(*) FROM nodes WHERE source_ref = 'shell_action:e1+e2' AND "
                                    "source_kind = 'session' AND session_ref = 'dlg'"),
            1);

  done_action("e3", 3);
  done_action("e4", 4);
  {
    auto db = sql::Db::open(ws_.path("memory/actions.db"));
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TRIGGER refuse_mark BEFORE UPDATE OF delivered ON delivery_queue "
                         "BEGIN SELECT RAISE(ABORT, 'mark refused'); END;"));
  }
  auto failed = journal_->deliver_to_vemo(*engine_, "dlg");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "mark refused");
  EXPECT_EQ(shell_action_nodes(memory_db()), 2);  // the record is in memory, its rows still queued

  {
    auto db = sql::Db::open(ws_.path("memory/actions.db"));
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("DROP TRIGGER refuse_mark"));
  }
  done_action("e5", 5);
  auto again = journal_->deliver_to_vemo(*engine_, "dlg");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, 1u);  // the re-sent e3+e4 adds nothing, e5 adds one node
  EXPECT_EQ(shell_action_nodes(memory_db()), 3);
  // No action reached memory twice.
  for (const char* id : {"e1", "e2", "e3", "e4", "e5"}) {
    EXPECT_EQ(count_rows(memory_db(), "SELECT count(*) FROM nodes WHERE instr(text, 'файлы " + std::string(id) +
                                          "') > 0"),
              1)
        << id;
  }
  EXPECT_EQ(count_rows(memory_db(), "SELECT count(*) FROM nodes WHERE source_ref = 'shell_action:e3+e4'"), 1);
  EXPECT_EQ(count_rows(memory_db(), "SELECT count(*) FROM nodes WHERE source_ref = 'shell_action:e5'"), 1);
  EXPECT_TRUE(journal_->pending_deliveries()->empty());
}

vemora::RawTurn busy_turn() {
  vemora::RawTurn turn;
  turn.source_ref = "shell_action:busy";
  turn.channel = "tolva-app";
  turn.kind = "shell.action";
  turn.author_role = "assistant";
  turn.text = "[цепочка dlg] [codex #1] ls() -> ok: готово";
  turn.at = "2025-03-09T07:05:41+00:00";
  return turn;
}

// A second connection holds the memory database's write lock through the first attempt, which
// fails busy; the lock goes away during the retry's first wait.
TEST_F(MemoryDeliveryTest, BusyRetryGetsThroughOnceTheWriterIsDone) {
  auto holder = sql::Db::open(memory_db());
  ASSERT_TRUE(holder) << holder.error();
  ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE"));

  std::vector<std::chrono::milliseconds> waits;
  RetryPacing pacing{0, [&](std::chrono::milliseconds wait) {
                       if (waits.empty()) {
                         EXPECT_TRUE(holder->exec("COMMIT"));
                       }
                       waits.push_back(wait);
                     }};
  EngineIngest memory(*engine_);
  auto stored = ingest_with_busy_retry(memory, busy_turn(), pacing);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, 1u);
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(35)});
  EXPECT_EQ(count_rows(memory_db(), "SELECT count(*) FROM nodes WHERE source_ref = 'shell_action:busy'"), 1);
}

// A writer that keeps the memory database for longer than the engine's 5 s busy wait: the first
// attempt waits that long and fails busy, and a retry gets through once the writer is done. (With
// a deferred ingest transaction every attempt failed at once and the retries ran out in a second.)
TEST_F(MemoryDeliveryTest, BusyRetryOutlastsAWriterLongerThanTheBusyWait) {
  auto holder = sql::Db::open(memory_db());
  ASSERT_TRUE(holder) << holder.error();
  ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE"));
  std::jthread writer([db = std::move(*holder)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    EXPECT_TRUE(db.exec("COMMIT"));
  });
  auto stored = ingest_with_busy_retry(*engine_, busy_turn());
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, 1u);
}

}  // namespace
}  // namespace tolva::actions
