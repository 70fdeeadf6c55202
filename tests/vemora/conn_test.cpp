// The engine connection's statement cache over the shared SQLite handle.
#include <gtest/gtest.h>

#include "vemora/db/conn.h"

namespace tolva::vemora {
namespace {

TEST(ConnCache, LendsResetsAndPreparesNestedUsesAfresh) {
  auto conn = Conn::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  ASSERT_TRUE(conn) << conn.error();
  ASSERT_TRUE(conn->exec("CREATE TABLE t(v); INSERT INTO t VALUES(1),(2),(3);"));
  constexpr std::string_view kSql = "SELECT v FROM t WHERE v >= ?1 ORDER BY v";

  {
    auto outer = conn->cached(kSql);
    ASSERT_TRUE(outer);
    outer->bind(1, int64_t{2});
    ASSERT_TRUE(*outer->step());
    EXPECT_EQ(outer->int64(0), 2);
    // The same text while the first is lent out: a statement of its own, not the half-read one.
    auto inner = conn->cached(kSql);
    ASSERT_TRUE(inner);
    inner->bind(1, int64_t{1});
    ASSERT_TRUE(*inner->step());
    EXPECT_EQ(inner->int64(0), 1);
    ASSERT_TRUE(*outer->step());
    EXPECT_EQ(outer->int64(0), 3);
  }
  // Returned to the cache reset and with its bindings cleared (NULL matches nothing).
  {
    auto again = conn->cached(kSql);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again->step());
  }

  auto bad = conn->cached("SELECT nope FROM t");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "no such column: nope");

  // A moved connection keeps its cache usable (statements never outlive their connection).
  Conn moved = std::move(*conn);
  auto after = moved.cached(kSql);
  ASSERT_TRUE(after);
  after->bind(1, int64_t{3});
  ASSERT_TRUE(*after->step());
  EXPECT_EQ(after->int64(0), 3);
}

}  // namespace
}  // namespace tolva::vemora
