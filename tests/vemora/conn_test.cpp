// The engine connection's statement cache over the shared SQLite handle.
#include <gtest/gtest.h>

#include <optional>
#include <string>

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

TEST(ConnFirstValue, LenientAndStrictTextOfTheFirstRow) {
  auto conn = Conn::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn) << conn.error();
  ASSERT_TRUE(conn->exec("CREATE TABLE t(k TEXT, v); INSERT INTO t VALUES('text','один'),('int',7),('null',NULL),"
                         "('real',1.5),('twice','первый'),('twice','второй');"));
  struct Case {
    const char* sql;
    std::optional<std::string> any;     // first_text: any stored value as text
    std::optional<std::string> strict;  // first_strict_text: only a value stored as text
  };
  const Case cases[] = {
      {"SELECT v FROM t WHERE k='text'", "один", "один"},
      {"SELECT v FROM t WHERE k='int'", "7", std::nullopt},
      {"SELECT v FROM t WHERE k='null'", "", std::nullopt},
      {"SELECT v FROM t WHERE k='real'", "1.5", std::nullopt},
      {"SELECT v FROM t WHERE k='twice' ORDER BY rowid", "первый", "первый"},
      {"SELECT v FROM t WHERE k='none'", std::nullopt, std::nullopt},
      {"SELECT nope FROM t", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(conn->first_text(c.sql), c.any) << c.sql;
    EXPECT_EQ(conn->first_strict_text(c.sql), c.strict) << c.sql;
  }
  EXPECT_TRUE(conn->has_row("SELECT 1 FROM t WHERE k='null'"));
  EXPECT_FALSE(conn->has_row("SELECT 1 FROM t WHERE k='none'"));
  EXPECT_FALSE(conn->has_row("SELECT 1 FROM missing"));
}

}  // namespace
}  // namespace tolva::vemora
