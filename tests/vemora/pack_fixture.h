// A main memory for the digest pack tests: conversation nodes written straight into the engine's
// schema (session, time, text, kind, tier, with their lexicon hash), topic rows, marks and roles
// as a test needs them, and a second connection to the pack file beside the memory for looking
// at its rows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "memory_fixture.h"
#include "vemora/lexicon/tokens.h"
#include "vemora/topics/schema.h"

namespace tolva::vemora::testing {

class PackFixture : public MemoryFixture {
 protected:
  // A node as a test wants it; its uid is made up, its thash is the lexicon's.
  struct NodeSpec {
    std::optional<std::string> session = "s1";
    std::string at;
    std::string text;
    std::string kind = "say";
    std::string tier = "head";
    int64_t kernel = 0;
    std::optional<std::string> due_at;
  };

  int64_t add(const NodeSpec& n) {
    auto stmt = conn().prepare(
        "INSERT INTO nodes(uid, at_utc, recorded_at, kind, session_ref, source_kind, source_ref, text, text_sha256, "
        "thash, origin_tier, kernel, due_at) VALUES(?1, ?2, ?2, ?3, ?4, 'session', ?1, ?5, '', ?6, ?7, ?8, ?9)");
    EXPECT_TRUE(stmt) << stmt.error();
    if (!stmt) return -1;
    stmt->bind_all("uid-" + std::to_string(++uid_), n.at, n.kind, n.session, n.text, lex::thash(n.text), n.tier,
                   n.kernel, n.due_at);
    auto s = stmt->run();
    EXPECT_TRUE(s) << s.error();
    return sqlite3_last_insert_rowid(conn().raw());
  }

  int64_t add_node(std::string_view session, std::string_view at, std::string_view text, std::string_view kind = "say",
                   std::string_view tier = "head") {
    return add({std::string(session), std::string(at), std::string(text), std::string(kind), std::string(tier)});
  }

  // Puts a node into a topic and segment of its session.
  void topic(int64_t id, int64_t topic_no, int64_t seg_no = 0) {
    ASSERT_TRUE(topics::ensure_topic_schema(conn()));
    exec("INSERT OR REPLACE INTO node_topics(node_id, session_ref, topic_no, seg_no, pos) "
         "SELECT id, session_ref, " + std::to_string(topic_no) + ", " + std::to_string(seg_no) + ", id FROM nodes WHERE id=" +
         std::to_string(id));
  }

  void role(int64_t id, std::string_view r) {
    exec("CREATE TABLE IF NOT EXISTS node_roles(node_id INTEGER NOT NULL, role TEXT NOT NULL)");
    exec("INSERT INTO node_roles VALUES(" + std::to_string(id) + ", '" + std::string(r) + "')");
  }

  void exec(const std::string& sql) {
    auto s = conn().exec(sql);
    ASSERT_TRUE(s) << sql << ": " << s.error();
  }

  std::filesystem::path pack_path() { return ws_.path("mem.db.pack.db"); }

  // Every row of a query on the pack, its columns joined by "|".
  std::vector<std::string> pack_rows(std::string_view sql) {
    std::vector<std::string> out;
    auto pack = Conn::open(pack_path().string(), SQLITE_OPEN_READONLY);
    EXPECT_TRUE(pack) << pack.error();
    if (!pack) return out;
    auto stmt = pack->prepare(sql);
    EXPECT_TRUE(stmt) << sql << ": " << (stmt ? "" : stmt.error());
    if (!stmt) return out;
    for (;;) {
      auto row = stmt->step();
      if (!row || !*row) break;
      std::string line;
      for (int c = 0; c < stmt->column_count(); ++c) line += (c ? "|" : "") + stmt->text(c);
      out.push_back(std::move(line));
    }
    return out;
  }

  // Every row of every pack table, for comparing whole pack states.
  std::vector<std::string> pack_state() {
    std::vector<std::string> out;
    for (auto sql : {"SELECT * FROM pack_meta ORDER BY k", "SELECT * FROM digests ORDER BY id",
                     "SELECT * FROM digest_src ORDER BY digest_id, node_id",
                     "SELECT rowid, search_text FROM digest_fts ORDER BY rowid",
                     "SELECT * FROM pack_decay ORDER BY layer, ref_id"}) {
      for (auto& row : pack_rows(sql)) out.push_back(std::string(sql).substr(14, 12) + ":" + row);
    }
    return out;
  }

  int uid_ = 0;
};

}  // namespace tolva::vemora::testing
