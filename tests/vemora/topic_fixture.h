// A memory for the topic thread tests: nodes written straight into the engine's schema (session,
// time, kind, tier and text as a test needs them) and the topic rows of a session rendered as
// text, so a test compares whole index states.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "memory_fixture.h"

namespace tolva::vemora::testing {

class TopicFixture : public MemoryFixture {
 protected:
  // Inserts a node (with the given id, else the next one) and returns its id.
  int64_t add_node(std::string_view session, std::string_view at, std::string_view text,
                   std::string_view kind = "say", std::string_view tier = "head",
                   std::optional<int64_t> id = std::nullopt) {
    auto stmt = conn().prepare(
        "INSERT INTO nodes(uid, at_utc, recorded_at, kind, session_ref, source_kind, source_ref, text, text_sha256, "
        "origin_tier, id) VALUES(?1, ?2, ?2, ?3, ?4, 'session', ?1, ?5, '', ?6, ?7)");
    EXPECT_TRUE(stmt) << stmt.error();
    if (!stmt) return -1;
    stmt->bind_all("uid-" + std::to_string(++uid_), at, kind, session, text, tier, id);
    auto s = stmt->run();
    EXPECT_TRUE(s) << s.error();
    return sqlite3_last_insert_rowid(conn().raw());
  }

  // "node|topic|seg|pos" per node row of the session, by position.
  std::vector<std::string> node_rows(std::string_view session) {
    return bound_rows("SELECT node_id, topic_no, seg_no, pos FROM node_topics WHERE session_ref=?1 ORDER BY pos",
                      session);
  }

  // "seg|start|topic|started|last|n|terms" per segment of the session, by number.
  std::vector<std::string> segment_rows(std::string_view session) {
    return bound_rows(
        "SELECT seg_no, start_pos, topic_no, started_at, last_at_utc, n, terms FROM topic_segments "
        "WHERE session_ref=?1 ORDER BY seg_no",
        session);
  }

  // Both tables' rows of the session.
  std::vector<std::string> index_of(std::string_view session) {
    auto out = node_rows(session);
    for (auto& row : segment_rows(session)) out.push_back(std::move(row));
    return out;
  }

  std::vector<std::string> bound_rows(std::string_view sql, std::string_view value) {
    std::vector<std::string> out;
    auto stmt = conn().prepare(sql);
    EXPECT_TRUE(stmt) << stmt.error();
    if (!stmt) return out;
    stmt->bind(1, value);
    for (;;) {
      auto row = stmt->step();
      EXPECT_TRUE(row) << row.error();
      if (!row || !*row) break;
      std::string line;
      for (int c = 0; c < stmt->column_count(); ++c) line += (c ? "|" : "") + stmt->text(c);
      out.push_back(std::move(line));
    }
    return out;
  }

  int uid_ = 0;
};

}  // namespace tolva::vemora::testing
