// Creation batch and migration steps of the memory database. Only constant statement texts are
// executed here; nothing from outside is spliced into SQL.
#include "vemora/schema.h"

#include <string>

#include "common/unicode.h"

namespace tolva::vemora {

// Creates the memory database's tables, indexes and triggers and brings an older layout up to
// date. migrate runs the creation batch, adds missing columns, rebuilds tables whose CHECK lists
// are too narrow and finally installs the update guard. The steps after the creation batch go
// through run_under_savepoint_if, which undoes a batch that fails. The text below is compared with
// the stored trigger, so editing it, even inside its white space, makes the next migrate replace
// the trigger. Its IS NOT comparisons matter for nullable columns, where != against NULL would
// yield NULL and let the change pass.
const std::string_view kUpdateGuardSql =
    "CREATE TRIGGER trg_nodes_immutable_update BEFORE UPDATE ON nodes\n"
    "         BEGIN SELECT RAISE(ABORT,'nodes: текст иммутабелен; редакция — только в метку владельца')\n"
    "           WHERE (NEW.text != OLD.text AND NEW.text != '[REDACTED_BY_OWNER]')\n"
    "              OR (OLD.text = '[REDACTED_BY_OWNER]' AND NEW.text != OLD.text)\n"
    "              OR NEW.id != OLD.id OR NEW.tz_offset_min IS NOT OLD.tz_offset_min\n"
    "              OR NEW.uid != OLD.uid OR NEW.at_utc != OLD.at_utc OR NEW.recorded_at != OLD.recorded_at\n"
    "              OR NEW.kind != OLD.kind OR NEW.author_role IS NOT OLD.author_role\n"
    "              OR NEW.author_id IS NOT OLD.author_id OR NEW.peer IS NOT OLD.peer\n"
    "              OR NEW.channel IS NOT OLD.channel OR NEW.session_ref IS NOT OLD.session_ref\n"
    "              OR NEW.source_kind != OLD.source_kind OR NEW.source_ref != OLD.source_ref\n"
    "              OR NEW.series != OLD.series OR NEW.fam IS NOT OLD.fam OR NEW.dk IS NOT OLD.dk\n"
    "              OR NEW.kernel != OLD.kernel OR NEW.text_sha256 != OLD.text_sha256\n"
    "              OR NEW.thash != OLD.thash OR NEW.provenance != OLD.provenance;\n"
    "         END";

namespace {

// IF NOT EXISTS leaves a table that is already there exactly as it is, old columns and CHECK lists
// included, which is why migrate has further steps. A new column or mark therefore needs a change
// both here and in a migration step. The two full-text tables use external content: they hold no
// copy of the text, SQLite does not keep them in step with nodes by itself, and this batch creates
// no trigger that would.
constexpr std::string_view kCreationBatch = R"sql(
CREATE TABLE IF NOT EXISTS nodes(
  id INTEGER PRIMARY KEY,
  uid TEXT NOT NULL UNIQUE,
  at_utc TEXT NOT NULL,
  tz_offset_min INTEGER NOT NULL DEFAULT 0,
  recorded_at TEXT NOT NULL,
  kind TEXT NOT NULL CHECK(kind IN('say','tool_call','tool_result','note','question')),
  author_role TEXT,
  author_id TEXT,
  peer TEXT,
  channel TEXT,
  session_ref TEXT,
  source_kind TEXT NOT NULL,
  source_ref TEXT NOT NULL,
  series TEXT NOT NULL DEFAULT '',
  fam TEXT NOT NULL DEFAULT '',
  dk INTEGER NOT NULL DEFAULT -1,
  kernel INTEGER NOT NULL DEFAULT 0,
  text TEXT NOT NULL,
  text_sha256 TEXT NOT NULL,
  thash TEXT NOT NULL DEFAULT '',
  due_at TEXT,
  provenance TEXT NOT NULL DEFAULT '',
  origin_tier TEXT NOT NULL DEFAULT 'head' CHECK(origin_tier IN('head','arm'))
);
CREATE TABLE IF NOT EXISTS links(
  node_id INTEGER NOT NULL,
  dst_id INTEGER NOT NULL,
  etype TEXT NOT NULL CHECK(etype IN('NEXT','PARENT','REF','SUPERSEDES','session_fork')),
  PRIMARY KEY(node_id, dst_id, etype)
);
CREATE TABLE IF NOT EXISTS entities(
  key TEXT PRIMARY KEY,
  display TEXT,
  df INTEGER NOT NULL DEFAULT 0,
  first_at TEXT
);
CREATE TABLE IF NOT EXISTS mentions(
  node_id INTEGER NOT NULL,
  entity_key TEXT NOT NULL,
  PRIMARY KEY(node_id, entity_key)
);
CREATE TABLE IF NOT EXISTS node_marks(
  node_id INTEGER NOT NULL,
  mark TEXT NOT NULL CHECK(mark IN('promise','done','superseded','erased','private','candidate')),
  PRIMARY KEY(node_id, mark)
);
CREATE VIRTUAL TABLE IF NOT EXISTS node_fts USING fts5(text, content='nodes', content_rowid='id', tokenize='trigram');
CREATE VIRTUAL TABLE IF NOT EXISTS node_fts_stem USING fts5(text, content='nodes', content_rowid='id', tokenize='unicode61');
CREATE TABLE IF NOT EXISTS ingest_cursor(
  source_kind TEXT NOT NULL,
  locator TEXT NOT NULL,
  offset INTEGER NOT NULL DEFAULT 0,
  fingerprint TEXT,
  PRIMARY KEY(source_kind, locator)
);
CREATE TABLE IF NOT EXISTS series_anchor(
  series TEXT PRIMARY KEY,
  anchor_id INTEGER NOT NULL,
  base TEXT NOT NULL,
  forms TEXT NOT NULL DEFAULT '[]'
);
CREATE INDEX IF NOT EXISTS idx_nodes_due ON nodes(due_at);
CREATE INDEX IF NOT EXISTS idx_nodes_series ON nodes(series);
CREATE INDEX IF NOT EXISTS idx_nodes_peer ON nodes(peer);
CREATE INDEX IF NOT EXISTS idx_nodes_source ON nodes(source_kind, source_ref);
CREATE INDEX IF NOT EXISTS idx_nodes_at ON nodes(at_utc);
CREATE INDEX IF NOT EXISTS idx_links_dst ON links(dst_id, etype);
-- Ingest looks up the newest peer of a channel and the newest nodes of a session for every batch;
-- without these two indexes each lookup scans the whole table.
CREATE INDEX IF NOT EXISTS idx_nodes_channel ON nodes(channel);
CREATE INDEX IF NOT EXISTS idx_nodes_session ON nodes(session_ref);
-- Recall reads the nodes of a day range for date questions and the marks of one kind (open
-- promises, the erased and superseded sets every search leaves out); without these two indexes
-- each such read scans the whole table.
CREATE INDEX IF NOT EXISTS idx_nodes_dk ON nodes(dk);
CREATE INDEX IF NOT EXISTS idx_node_marks_mark ON node_marks(mark, node_id);
CREATE TRIGGER IF NOT EXISTS trg_nodes_immutable_delete BEFORE DELETE ON nodes
BEGIN SELECT RAISE(ABORT,'nodes immutable: delete forbidden'); END;
)sql";

// SQLite cannot alter a CHECK in place, so the rows are copied into a table with the wider list,
// which then takes the old name. OR IGNORE skips a row that breaks a constraint instead of failing
// the batch. Dropping the old table also drops its index, hence the CREATE INDEX after the rename.
constexpr std::string_view kMarksRebuild = R"sql(
SAVEPOINT vemo_node_marks_mig;
CREATE TABLE node_marks_new(
  node_id INTEGER NOT NULL,
  mark TEXT NOT NULL CHECK(mark IN('promise','done','superseded','erased','private','candidate')),
  PRIMARY KEY(node_id, mark)
);
INSERT OR IGNORE INTO node_marks_new(node_id, mark) SELECT node_id, mark FROM node_marks;
DROP TABLE node_marks;
ALTER TABLE node_marks_new RENAME TO node_marks;
CREATE INDEX IF NOT EXISTS idx_node_marks_mark ON node_marks(mark, node_id);
RELEASE SAVEPOINT vemo_node_marks_mig;
)sql";

// The same copy and rename for links. The primary key starts with node_id, so without the
// recreated index a lookup by dst_id alone would scan the table. The savepoint name must equal the
// one migrate passes along, or a failure could not be undone to it.
constexpr std::string_view kLinksRebuild = R"sql(
SAVEPOINT vemo_links_mig;
CREATE TABLE links_new(
  node_id INTEGER NOT NULL,
  dst_id INTEGER NOT NULL,
  etype TEXT NOT NULL CHECK(etype IN('NEXT','PARENT','REF','SUPERSEDES','session_fork')),
  PRIMARY KEY(node_id, dst_id, etype)
);
INSERT OR IGNORE INTO links_new(node_id, dst_id, etype) SELECT node_id, dst_id, etype FROM links;
DROP TABLE links;
ALTER TABLE links_new RENAME TO links;
CREATE INDEX IF NOT EXISTS idx_links_dst ON links(dst_id, etype);
RELEASE SAVEPOINT vemo_links_mig;
)sql";

Status add_column_if_missing(Conn& conn, std::string_view probe, std::string_view alter) {
  const auto missing = [&] { return !conn.has_row(probe); };  // a failing probe counts as "no row"
  // A database that already has the column leaves here without taking the write lock.
  if (!missing()) return ok();
  // `alter` must come without a closing semicolon, which is added here.
  const std::string batch = "SAVEPOINT vemo_add_column; " + std::string(alter) + "; RELEASE SAVEPOINT vemo_add_column;";
  // The same probe goes along to be asked again under the lock, since a second ALTER for the same
  // column would fail with a duplicate name.
  return run_under_savepoint_if(conn.db(), missing, batch, "vemo_add_column");
}

}  // namespace

Status run_under_savepoint(sql::Db& db, std::string_view batch, std::string_view savepoint) {
  // The empty function stands for "no condition", so the batch runs unconditionally.
  return run_under_savepoint_if(db, {}, batch, savepoint);
}

Status run_under_savepoint_if(sql::Db& db, const std::function<bool()>& needed, std::string_view batch,
                              std::string_view savepoint) {
  // Outside a transaction the savepoint would begin a deferred one, and a batch that reads the
  // schema before its first write is then a reader turning writer: while another connection writes
  // (a second opener of a new memory) SQLite refuses that at once instead of waiting out the busy
  // time-out. Taking the write lock first waits like any other write.
  const bool own_transaction = sqlite3_get_autocommit(db.raw()) != 0;
  if (own_transaction) TOLVA_TRY(db.exec("BEGIN IMMEDIATE"));
  // Only a transaction begun here is ended. Inside a caller's transaction a ROLLBACK would throw
  // away the caller's own earlier work.
  if (needed && !needed()) return own_transaction ? db.exec("ROLLBACK") : ok();  // nothing written
  auto s = db.exec(batch);
  // Within a caller's transaction there is no COMMIT, so the change becomes durable only when the
  // caller commits.
  if (s && own_transaction) s = db.exec("COMMIT");
  if (s) return ok();
  // ROLLBACK TO undoes the work but leaves the savepoint open, so it must be released as well.
  // After a failed COMMIT the batch has already released it; this statement then fails, its result
  // is ignored, and the full ROLLBACK below does the undoing.
  std::string undo = "ROLLBACK TO SAVEPOINT " + std::string(savepoint) + "; RELEASE SAVEPOINT " +
                     std::string(savepoint) + ";";
  (void)db.exec(undo);
  // Some errors, such as a full disk, can make SQLite roll the transaction back by itself.
  // Autocommit is then on again and there is nothing left to end.
  if (own_transaction && sqlite3_get_autocommit(db.raw()) == 0) (void)db.exec("ROLLBACK");
  return s;
}

Status migrate(Conn& conn) {
  TOLVA_TRY(conn.exec(kCreationBatch));

  // SQLite accepts a NOT NULL column in ADD COLUMN only with a non-NULL default; existing rows
  // then read as the empty string.
  if (auto s = add_column_if_missing(conn,
                                     "SELECT 1 FROM pragma_table_info('nodes') WHERE name='provenance'",
                                     "ALTER TABLE nodes ADD COLUMN provenance TEXT NOT NULL DEFAULT ''");
      !s) {
    return s;
  }
  if (auto s = add_column_if_missing(conn,
                                     "SELECT 1 FROM pragma_table_info('nodes') WHERE name='origin_tier'",
                                     "ALTER TABLE nodes ADD COLUMN origin_tier TEXT NOT NULL DEFAULT 'head'");
      !s) {
    return s;
  }

  // The stored CREATE text shows which marks the table accepts. The search includes the SQL
  // quotes, so it looks for the list entry and not for the bare word. A rebuilt table contains
  // both words, so the next run skips this step.
  if (auto marks = conn.first_text("SELECT sql FROM sqlite_schema WHERE type='table' AND name='node_marks'")) {
    if (marks->find("'private'") == std::string::npos || marks->find("'candidate'") == std::string::npos) {
      TOLVA_TRY(run_under_savepoint(conn.db(), kMarksRebuild, "vemo_node_marks_mig"));
    }
  }

  if (auto links = conn.first_text("SELECT sql FROM sqlite_schema WHERE type='table' AND name='links'")) {
    // A table without this word in its CHECK would refuse links of that type.
    if (links->find("'session_fork'") == std::string::npos) {
      TOLVA_TRY(run_under_savepoint(conn.db(), kLinksRebuild, "vemo_links_mig"));
    }
  }

  // The guard comes last because it names NEW.provenance, which an older nodes table gains only in
  // the step above. It does not compare due_at or origin_tier, so those two columns stay
  // changeable.
  auto guard =
      conn.first_text("SELECT sql FROM sqlite_schema WHERE type='trigger' AND name='trg_nodes_immutable_update'");
  if (guard && uni::trim(*guard) == kUpdateGuardSql) return ok();
  // Drop and creation share one savepoint, so a failure brings the old trigger back and no other
  // connection sees nodes without a guard in between.
  std::string batch = "SAVEPOINT vemo_update_guard;\nDROP TRIGGER IF EXISTS trg_nodes_immutable_update;\n";
  batch += kUpdateGuardSql;
  batch += ";\nRELEASE SAVEPOINT vemo_update_guard;";
  return run_under_savepoint(conn.db(), batch, "vemo_update_guard");
}

}  // namespace tolva::vemora
