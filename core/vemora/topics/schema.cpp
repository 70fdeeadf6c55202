// Creating and migrating the topic tables.
#include "vemora/topics/schema.h"

#include "vemora/schema.h"

namespace tolva::vemora::topics {

namespace {

// Brings the topic tables to the current layout, whether they are absent, old or already up to
// date. ensure_topic_schema runs the create batch, adds and fills last_at_utc if has_column does
// not find it, and builds the index on that column last. The order matters: IF NOT EXISTS leaves
// an old topic_segments as it is, so the column may not exist until the middle step has run.
constexpr std::string_view kCreateBatch =
    "CREATE TABLE IF NOT EXISTS node_topics(\n"
    "  node_id INTEGER PRIMARY KEY,\n"
    "  session_ref TEXT NOT NULL,\n"
    "  topic_no INTEGER NOT NULL,\n"
    "  seg_no INTEGER NOT NULL,\n"
    "  pos INTEGER NOT NULL\n"
    ");\n"
    "DROP INDEX IF EXISTS idx_node_topics_s;\n"
    "CREATE INDEX IF NOT EXISTS idx_node_topics_session ON node_topics(session_ref, pos);\n"
    "CREATE TABLE IF NOT EXISTS topic_segments(\n"
    "  session_ref TEXT NOT NULL,\n"
    "  seg_no INTEGER NOT NULL,\n"
    "  start_pos INTEGER NOT NULL,\n"
    "  topic_no INTEGER NOT NULL,\n"
    "  started_at TEXT NOT NULL,\n"
    "  last_at_utc TEXT NOT NULL DEFAULT '',\n"
    "  n INTEGER NOT NULL,\n"
    "  terms TEXT NOT NULL,\n"
    "  PRIMARY KEY(session_ref, seg_no)\n"
    ");";

// The earlier layout's segments get the time of their latest node, or their start when no node
// of theirs is left. Under a savepoint: a column added but never filled would pass for migrated.
constexpr std::string_view kAddLastAtSavepoint = "vemo_topic_last_at_mig";
// SQLite accepts a new NOT NULL column only with a non-null default, hence the empty string first.
// max() over no rows yields NULL, which is what makes COALESCE fall back to started_at.
constexpr std::string_view kAddLastAtBatch =
    "SAVEPOINT vemo_topic_last_at_mig;\n"
    "ALTER TABLE topic_segments ADD COLUMN last_at_utc TEXT NOT NULL DEFAULT '';\n"
    "UPDATE topic_segments SET last_at_utc = COALESCE(\n"
    "  (SELECT max(n.at_utc) FROM node_topics t JOIN nodes n ON n.id=t.node_id\n"
    "    WHERE t.session_ref=topic_segments.session_ref AND t.seg_no=topic_segments.seg_no),\n"
    "  started_at);\n"
    "RELEASE SAVEPOINT vemo_topic_last_at_mig;";

// Kept out of the create batch because there it would fail on an old table that still lacks the
// column.
constexpr std::string_view kLastAtIndex =
    "CREATE INDEX IF NOT EXISTS idx_topic_segments_last_at ON topic_segments(last_at_utc);";

}  // namespace

Status ensure_topic_schema(sql::Db& db) {
  TOLVA_TRY(db.exec(kCreateBatch));
  const auto missing = [&] { return !has_column(db); };
  if (missing()) TOLVA_TRY(run_under_savepoint_if(db, missing, kAddLastAtBatch, kAddLastAtSavepoint));
  return db.exec(kLastAtIndex);
}

bool has_column(sql::Db& db) {
  auto stmt = db.prepare("PRAGMA table_info(topic_segments)");
  if (!stmt || stmt->parameter_count() != 0) return false;
  for (;;) {
    auto row = stmt->step();
    // The end of the rows and a failed step both answer false. A missing table simply lists no
    // columns, so it ends here too.
    if (!row || !*row) return false;
    auto name = stmt->strict_text(1);
    if (name && *name == "last_at_utc") return true;
  }
}

}  // namespace tolva::vemora::topics
