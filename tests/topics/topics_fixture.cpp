/*
 * Builds the memory.db that topic tests run against and gives them short ways to add nodes and
 * read single values. The constructor creates the schema first; each helper then opens a
 * connection of its own, so it sees what the tested calls have committed.
 */
#include "topics_fixture.h"

#include <chrono>

#include "vemora/engine.h"

namespace tolva::topics::testing {

// The engine is opened for its schema and closed again when the constructor ends. The clock stands
// at 2025-03-09 08:00 until a test advances it.
TopicsTest::TopicsTest() : clock_(std::chrono::sys_days{std::chrono::year{2025} / 3 / 9} + std::chrono::hours{8}) {
  auto engine = vemora::Engine::open((dir() / "memory.db").string());
  EXPECT_TRUE(engine) << engine.error();
}

sql::Db TopicsTest::db() const {
  auto db = sql::Db::open(dir() / "memory.db");
  EXPECT_TRUE(db) << db.error();
  return std::move(*db);
}

int64_t TopicsTest::add_node(const std::string& kind, const std::string& text, const std::string& source_ref,
                             const std::string& at, const std::string& source_kind) {
  auto conn = db();
  // ?2 fills both at_utc and recorded_at.
  auto stmt = conn.prepare(
      "INSERT INTO nodes(uid, at_utc, recorded_at, kind, source_kind, source_ref, text, text_sha256) "
      "VALUES(?1, ?2, ?2, ?3, ?4, ?5, ?6, '')");
  EXPECT_TRUE(stmt) << stmt.error();
  stmt->bind_all("uid-" + std::to_string(++uid_), at, kind, source_kind, source_ref, text);
  auto s = stmt->run();
  EXPECT_TRUE(s) << s.error();
  // SQLite keeps this id per connection, so it must be read from the one that inserted.
  return conn.last_insert_rowid();
}

std::string TopicsTest::query_text(const std::string& sql) const {
  auto conn = db();
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt) << stmt.error();
  auto row = stmt->step();
  EXPECT_TRUE(row && *row) << sql;
  return stmt->text(0);
}

int64_t TopicsTest::query_int(const std::string& sql) const {
  auto conn = db();
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt) << stmt.error();
  auto row = stmt->step();
  EXPECT_TRUE(row && *row) << sql;
  return stmt->int64(0);
}

}  // namespace tolva::topics::testing
