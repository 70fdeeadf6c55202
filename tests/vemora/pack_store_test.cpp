// The pack file beside a real memory file: its path, its mode, its schema, its binding to the
// memory's first node (and the wipe of a pack bound to another memory), the read-only view and
// its decay sets, and the VEMO_PACK switch.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "common/sqlite.h"
#include "pack_fixture.h"
#include "support/file_mode.h"
#include "vemora/digest/pack_store.h"

namespace tolva::vemora::testing {
namespace {

using tolva::testing::ScopedEnv;

TEST(PackSwitch, OnlyTheFourOnWordsSwitchThePackOn) {
  struct Case {
    const char* value;
    bool on;
  };
  const Case cases[] = {{nullptr, false}, {"", false},   {" On ", true}, {"YES", true},     {"1", true},
                        {"true", true},   {"2", false},  {"enabled", false}, {"off", false}, {"\t yes\n", true}};
  for (const auto& c : cases) {
    ScopedEnv env("VEMO_PACK", c.value);
    EXPECT_EQ(digest_enabled_from_env(), c.on) << (c.value ? c.value : "(unset)");
  }
}

TEST(PackStoreInMemory, AMemoryWithoutAFileHasNoPack) {
  tolva::testing::TempWorkspace ws;
  auto engine = Engine::open(":memory:");
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_FALSE(digest::sidecar_path(engine->conn()));
  auto rw = digest::open_rw(engine->conn());
  ASSERT_TRUE(rw) << rw.error();
  EXPECT_FALSE(*rw);
  EXPECT_FALSE(digest::open_view(engine->conn()));
  EXPECT_FALSE(std::filesystem::exists(":memory:.pack.db"));
}

class PackStore : public PackFixture {
 protected:
  Conn open_rw() {
    auto rw = digest::open_rw(conn());
    EXPECT_TRUE(rw) << rw.error();
    EXPECT_TRUE(rw && *rw);
    return std::move(**rw);
  }
};

TEST_F(PackStore, FirstWritableOpeningCreatesAPrivateFileWithTheSchemaAndBindsIt) {
  add_node("s1", "2025-01-01T10:00:00Z", "первая");
  EXPECT_EQ(digest::sidecar_path(conn()), pack_path().string());
  ASSERT_FALSE(std::filesystem::exists(pack_path()));
  { Conn pack = open_rw(); }
  EXPECT_EQ(tolva::testing::mode_of(pack_path()), 0600);
  EXPECT_EQ(pack_rows("SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' AND name NOT LIKE "
                      "'digest_fts_%' ORDER BY name"),
            (std::vector<std::string>{"table|digest_fts", "table|digest_src", "table|digests",
                                      "index|idx_digest_src_node", "table|pack_decay", "table|pack_meta"}));
  EXPECT_EQ(pack_rows("SELECT k, v FROM pack_meta"), (std::vector<std::string>{"origin_first_uid|uid-1"}));
  EXPECT_EQ(pack_rows("PRAGMA journal_mode"), (std::vector<std::string>{"wal"}));

  // A second opening of a bound pack changes nothing.
  auto before = pack_state();
  { Conn pack = open_rw(); }
  EXPECT_EQ(pack_state(), before);
}

// Two writers of one memory open its pack at once (two sessions of one persona ingesting): the
// opening waits out the other's lock while it sets the journal mode instead of failing.
TEST_F(PackStore, AWritableOpeningWaitsForAnotherConnectionsLockInsteadOfFailing) {
  add_node("s1", "2025-01-01T10:00:00Z", "первая");
  std::promise<void> locked;
  std::thread holder([&] {
    sql::Db other = *sql::Db::open(pack_path().string());
    ASSERT_TRUE(other.exec("CREATE TABLE held(x); BEGIN EXCLUSIVE; INSERT INTO held VALUES(1);"));
    locked.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(other.exec("COMMIT"));
  });
  locked.get_future().wait();
  auto rw = digest::open_rw(conn());
  holder.join();
  ASSERT_TRUE(rw) << rw.error();
  ASSERT_TRUE(*rw);
  EXPECT_EQ(pack_rows("PRAGMA journal_mode"), (std::vector<std::string>{"wal"}));
}

TEST_F(PackStore, APackBoundToAnotherMemoryIsWipedAndRebound) {
  add_node("s1", "2025-01-01T10:00:00Z", "первая");
  {
    Conn pack = open_rw();
    ASSERT_TRUE(pack.exec("INSERT INTO digests VALUES(1, 's1#*', 's1', -1, 'a', 'b', 1, 1, 'текст', 'h');"
                          "INSERT INTO digest_src VALUES(1, 1, 'member');"
                          "INSERT INTO digest_fts(rowid, search_text) VALUES(1, 'текст');"
                          "INSERT INTO pack_decay VALUES('node', 1, 1, 'dup');"
                          "INSERT INTO pack_meta VALUES('cutoff', '2030');"));
  }
  // Another memory whose first node has another uid, with this pack beside it.
  auto other = Engine::open(ws_.path("other.db").string());
  ASSERT_TRUE(other) << other.error();
  ASSERT_TRUE(other->conn().exec("INSERT INTO nodes(uid, at_utc, recorded_at, kind, source_kind, source_ref, text, "
                                 "text_sha256) VALUES('other-1', 'a', 'a', 'say', 'session', 'r', 't', '')"));
  std::filesystem::copy_file(pack_path(), ws_.path("other.db.pack.db"));
  // A reader never touches a foreign pack.
  EXPECT_FALSE(digest::open_view(other->conn()));
  {
    auto rw = digest::open_rw(other->conn());
    ASSERT_TRUE(rw && *rw);
  }
  auto pack = Conn::open(ws_.path("other.db.pack.db").string(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(pack);
  EXPECT_EQ(pack->first_text("SELECT (SELECT count(*) FROM digests) || (SELECT count(*) FROM digest_src) || "
                             "(SELECT count(*) FROM digest_fts) || (SELECT count(*) FROM pack_decay)"),
            "0000");
  EXPECT_EQ(pack->first_text("SELECT group_concat(k || '=' || v) FROM pack_meta"), "origin_first_uid=other-1");
}

TEST_F(PackStore, AnUnboundPackGivesNoViewUntilAWritableOpeningBindsIt) {
  { Conn pack = open_rw(); }  // no nodes yet: the pack stays unbound
  EXPECT_TRUE(pack_rows("SELECT * FROM pack_meta").empty());
  add_node("s1", "2025-01-01T10:00:00Z", "первая");
  EXPECT_FALSE(digest::open_view(conn()));
  { Conn pack = open_rw(); }
  auto view = digest::open_view(conn());
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->node_ids.empty());
  EXPECT_NE(digest::view_connection(*view), nullptr);
}

TEST_F(PackStore, TheViewSortsDecayRowsByLayer) {
  add_node("s1", "2025-01-01T10:00:00Z", "первая");
  // A pack written by another tool, without the layer check, bound to this memory.
  auto pack = Conn::open(pack_path().string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(pack);
  ASSERT_TRUE(pack->exec("CREATE TABLE pack_meta(k TEXT PRIMARY KEY, v TEXT NOT NULL);"
                         "INSERT INTO pack_meta VALUES('origin_first_uid', 'uid-1');"
                         "CREATE TABLE pack_decay(layer TEXT, ref_id INTEGER, digest_id INTEGER, reason TEXT);"
                         "INSERT INTO pack_decay VALUES('node', 1, 1, 'dup'), ('node', 2, 1, 'dup'), ('sem', 3, 1, 'low'),"
                         " ('event', 4, 1, 'dup'), ('Node', 5, 1, 'x'), ('other', 6, 1, 'x'), ('node', 'bad', 1, 'x');"));
  auto view = digest::open_view(conn());
  ASSERT_TRUE(view);
  EXPECT_EQ(view->node_ids, (IdSet{1, 2}));
  EXPECT_EQ(view->sem_ids, (IdSet{3}));
  EXPECT_EQ(view->other_ids, (IdSet{4, 5, 6}));

  // Bound to another uid: no view.
  ASSERT_TRUE(pack->exec("UPDATE pack_meta SET v='uid-x'"));
  EXPECT_FALSE(digest::open_view(conn()));
}

}  // namespace
}  // namespace tolva::vemora::testing
