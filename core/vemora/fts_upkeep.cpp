// Merging the small full-text segments. The table names are constants and the page count is a
// bound parameter.
#include "vemora/fts_upkeep.h"

namespace tolva::vemora {

namespace {

constexpr std::string_view kMergeStatements[] = {
    "INSERT INTO node_fts(node_fts, rank) VALUES('merge', ?1)",
    "INSERT INTO node_fts_stem(node_fts_stem, rank) VALUES('merge', ?1)",
};

// Sets the connection's busy timeout to zero for the scope and restores it afterwards, so that
// a writer on another connection makes the merge give way instead of holding up the caller.
class NoBusyWait {
 public:
  explicit NoBusyWait(Conn& conn) : conn_(conn), saved_ms_(conn.first_int64("PRAGMA busy_timeout").value_or(0)) {
    sqlite3_busy_timeout(conn_.raw(), 0);
  }
  ~NoBusyWait() { sqlite3_busy_timeout(conn_.raw(), static_cast<int>(saved_ms_)); }
  NoBusyWait(const NoBusyWait&) = delete;
  NoBusyWait& operator=(const NoBusyWait&) = delete;

 private:
  Conn& conn_;
  int64_t saved_ms_;
};

bool merge_both(Conn& conn) {
  for (std::string_view sql : kMergeStatements) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return false;
    stmt->bind(1, kMergePages);
    if (!stmt->step()) return false;
  }
  return true;
}

}  // namespace

void merge_small_segments(Conn& conn) {
  if (!conn.autocommit()) return;
  const NoBusyWait no_wait(conn);
  if (!conn.exec("BEGIN IMMEDIATE")) return;
  if (merge_both(conn) && conn.exec("COMMIT")) return;
  if (!conn.autocommit()) (void)conn.exec("ROLLBACK");
}

}  // namespace tolva::vemora
