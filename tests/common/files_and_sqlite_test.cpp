// Atomic private writes, the sidecar lock and the SQLite handle on real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "common/files.h"
#include "common/sqlite.h"
#include "support/temp_workspace.h"

namespace tolva {
namespace {

using testing::TempWorkspace;

mode_t mode_of(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(Files, AtomicWriteReplacesWholeAndLeavesNoTemporaries) {
  TempWorkspace ws;
  fs::path target = ws.path("state.json");
  ASSERT_TRUE(write_file_atomic(target, "first"));
  ASSERT_TRUE(write_file_atomic(target, "second"));
  EXPECT_EQ(*read_file(target), "second");
  EXPECT_EQ(mode_of(target), 0600u);
  size_t entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(ws.root())) ++entries;
  EXPECT_EQ(entries, 1u);
  auto missing_dir = write_file_atomic(ws.path("nope/x"), "y");
  EXPECT_FALSE(missing_dir);
}

TEST(Files, PrivateDirGetsMode700AndReadReportsSystemErrors) {
  TempWorkspace ws;
  ASSERT_TRUE(create_private_dir(ws.path("a/b")));
  EXPECT_EQ(mode_of(ws.path("a/b")), 0700u);
  auto r = read_file(ws.path("absent"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
}

TEST(Files, LockSerialisesReadChangeWrite) {
  TempWorkspace ws;
  fs::path counter = ws.path("counter");
  ASSERT_TRUE(write_file_atomic(counter, "0"));
  auto bump = [&] {
    for (int i = 0; i < 50; ++i) {
      auto lock = FileLock::acquire(counter);
      ASSERT_TRUE(lock);
      int value = std::stoi(*read_file(counter));
      ASSERT_TRUE(write_file_atomic(counter, std::to_string(value + 1)));
    }
  };
  std::thread a(bump), b(bump);
  a.join();
  b.join();
  EXPECT_EQ(*read_file(counter), "100");
}

TEST(Sqlite, BoundValuesTransactionsAndErrors) {
  TempWorkspace ws;
  auto db = sql::Db::open(ws.path("m.db"));
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, note TEXT)"));
  {
    auto tx = sql::Transaction::begin_immediate(*db);
    ASSERT_TRUE(tx);
    auto ins = db->prepare("INSERT INTO t(name, note) VALUES (?, ?)");
    ASSERT_TRUE(ins);
    ins->bind_all("x'); DROP TABLE t; --", std::optional<std::string>{});
    ASSERT_TRUE(ins->run());
    ASSERT_TRUE(tx->commit());
  }
  {
    auto tx = sql::Transaction::begin_immediate(*db);
    ASSERT_TRUE(db->exec("INSERT INTO t(name) VALUES ('rolled back')"));
  }  // not committed
  auto q = db->prepare("SELECT name, note FROM t");
  ASSERT_TRUE(q);
  ASSERT_TRUE(*q->step());
  EXPECT_EQ(q->text(0), "x'); DROP TABLE t; --");
  EXPECT_FALSE(q->optional_text(1));
  EXPECT_FALSE(*q->step());
  auto bad = db->prepare("SELECT nope FROM t");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "no such column: nope");
}

}  // namespace
}  // namespace tolva
