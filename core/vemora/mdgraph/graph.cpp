// Storage, resolution and rebuild of the markdown graph. Statement texts are constants; keys,
// ids and texts reach SQL only as bound parameters.
#include "vemora/mdgraph/graph.h"

#include <functional>

#include "common/unicode.h"
#include "vemora/schema.h"

namespace tolva::vemora::md {

namespace {

// Keeps the links and observations of markdown nodes in tables of their own, with documents and
// link targets named by the same normalised keys. index_node updates one document, then resolves
// again the edges its names may answer; if the tables do not exist yet, the first document with
// graph content creates them and triggers a full rebuild. rebuild_all clears the tables, writes
// every document without targets and fills the targets in a second pass. Both ways go through
// resolve_key, so they rank candidates alike.
constexpr std::string_view kDocTables = R"sql(
CREATE TABLE IF NOT EXISTS doc_meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS doc_docs(
  node_id INTEGER PRIMARY KEY, path TEXT NOT NULL, stem TEXT NOT NULL, title TEXT NOT NULL DEFAULT '');
CREATE INDEX IF NOT EXISTS idx_doc_docs_path ON doc_docs(path);
CREATE INDEX IF NOT EXISTS idx_doc_docs_stem ON doc_docs(stem);
CREATE INDEX IF NOT EXISTS idx_doc_docs_title ON doc_docs(title);
CREATE TABLE IF NOT EXISTS doc_edges(
  src_node_id INTEGER NOT NULL, rel TEXT NOT NULL, target_key TEXT NOT NULL,
  target_display TEXT NOT NULL DEFAULT '', target_node_id INTEGER,
  PRIMARY KEY(src_node_id, rel, target_key));
CREATE INDEX IF NOT EXISTS idx_doc_edges_key ON doc_edges(target_key);
CREATE INDEX IF NOT EXISTS idx_doc_edges_target ON doc_edges(target_node_id);
CREATE TABLE IF NOT EXISTS doc_observations(
  node_id INTEGER NOT NULL, ord INTEGER NOT NULL, category TEXT NOT NULL, text TEXT NOT NULL,
  tags TEXT NOT NULL DEFAULT '', PRIMARY KEY(node_id, ord));
CREATE INDEX IF NOT EXISTS idx_doc_obs_cat ON doc_observations(category);
)sql";

// Both id queries paste this one condition into their text, so they agree on which nodes count.
// Its suffix tests mirror is_markdown_series; a new suffix has to be added in both places.
#define VEMO_MD_NODE_FILTER                                                  \
  "source_kind='file' AND text != '[REDACTED_BY_OWNER]'\n"                   \
  "   AND (lower(series) LIKE '%.md' OR lower(series) LIKE '%.markdown')\n" \
  "   AND NOT EXISTS(SELECT 1 FROM node_marks m WHERE m.node_id=nodes.id AND m.mark IN ('superseded','erased'))"

constexpr std::string_view kIdsAll =
    "SELECT id FROM nodes WHERE " VEMO_MD_NODE_FILTER "  AND id > ?1 ORDER BY id LIMIT ?2";
// The test for "[" spares has_graph_docs from parsing most plain texts. It relies on
// parse_markdown finding no relation or observation in a text without that character; if the
// syntax grows, this condition must follow.
constexpr std::string_view kIdsMayHoldGraph =
    "SELECT id FROM nodes WHERE " VEMO_MD_NODE_FILTER " AND instr(text,'[') > 0 AND id > ?1 ORDER BY id LIMIT ?2";

#undef VEMO_MD_NODE_FILTER

constexpr int64_t kIdPage = 128;
constexpr int64_t kKeyPage = 256;

// A match on the whole path wins, then one on the last component, then one on the title alone;
// among equals the highest node id wins. For "notes/plan" the document "notes/plan" beats
// "old/plan", but "old/plan" answers if it is the only one. The join and the mark test keep
// redacted, superseded and erased nodes from answering even while their rows remain in doc_docs.
constexpr std::string_view kResolve =
    "SELECT d.node_id FROM doc_docs d JOIN nodes n ON n.id=d.node_id\n"
    "         WHERE (d.path=?1 OR d.stem=?2 OR d.title=?1)\n"
    "           AND n.text != '[REDACTED_BY_OWNER]'\n"
    "           AND NOT EXISTS(SELECT 1 FROM node_marks m WHERE m.node_id=d.node_id AND m.mark IN "
    "('superseded','erased'))\n"
    "         ORDER BY (d.path=?1) DESC, (d.stem=?2) DESC, d.node_id DESC LIMIT 1";

// Edges from the target document itself are passed over and keep the NULL that the first pass of
// rebuild_all gave them.
constexpr std::string_view kRetarget =
    "UPDATE doc_edges SET target_node_id=?1 WHERE target_key=?2 AND src_node_id != ?1";

// Points every edge with the key at the document that now resolves it, or at nothing; an edge
// never points at its own document.
constexpr std::string_view kReresolve =
    "UPDATE doc_edges SET target_node_id=CASE WHEN src_node_id IS ?1 THEN NULL ELSE ?1 END "
    "WHERE target_key=?2";

// The edge keys whose resolution a document with this path, stem and title can change: the path,
// the title, and every key whose own stem is the document's stem.
constexpr std::string_view kKeysNaming =
    "SELECT DISTINCT target_key FROM doc_edges WHERE target_key=?1 OR target_key=?2 OR target_key=?3 "
    "OR (length(target_key) > length(?2) AND substr(target_key, -length(?2)-1) = '/' || ?2)";

std::string_view last_component(std::string_view k) {
  size_t slash = k.rfind('/');
  return slash == std::string_view::npos ? k : k.substr(slash + 1);
}

std::string join_tags(const std::vector<std::string>& tags) {
  std::string out;
  for (const auto& t : tags) {
    if (!out.empty()) out += ' ';
    out += t;
  }
  return out;
}

// The first column of every remaining row of a bound statement, as text.
Result<std::vector<std::string>> first_column_texts(Stmt& stmt) {
  std::vector<std::string> out;
  while (true) {
    TOLVA_TRY_ASSIGN(auto row, stmt.step());
    if (!row) return out;
    out.push_back(stmt.text(0));
  }
}

// Re-resolves the edges whose key a newly indexed document may now answer, with the same ranking
// as a full rebuild, so the graph of live documents does not depend on the order they arrived in.
Status reresolve_keys_naming(Conn& conn, std::string_view path, std::string_view stem, std::string_view title) {
  // The keys are read to the end and the statement leaves its scope before the loop starts,
  // because the loop updates the same table the keys come from.
  std::vector<std::string> keys;
  {
    TOLVA_TRY_ASSIGN(auto stmt, conn.cached(kKeysNaming));
    // A document without a title binds its path a second time, so the third comparison adds no
    // keys.
    stmt.bind(1, path).bind(2, stem).bind(3, title.empty() ? path : title);
    TOLVA_TRY_ASSIGN(auto texts, first_column_texts(stmt));
    keys = std::move(texts);
  }
  for (const auto& key : keys) {
    // Each key is resolved afresh instead of being pointed at the new document, since an older one
    // may still rank higher.
    auto target = resolve_key(conn, key);
    TOLVA_TRY_ASSIGN(auto stmt, conn.cached(kReresolve));
    stmt.bind(1, target).bind(2, key);
    TOLVA_TRY(stmt.run());
  }
  return ok();
}

}  // namespace

// ASCII lower-casing is enough for these suffixes and agrees with SQLite's built-in lower() in the
// id queries.
bool is_markdown_series(std::string_view series) {
  std::string lower = uni::ascii_lower(series);
  return lower.ends_with(".md") || lower.ends_with(".markdown");
}

std::string normalize_key(std::string_view text) {
  std::string_view s = uni::trim(text);
  if (s.starts_with("memory://")) s.remove_prefix(9);
  while (s.starts_with("./")) s.remove_prefix(2);
  while (s.starts_with("/")) s.remove_prefix(1);
  std::string joined;
  size_t pos = 0;
  bool pending_space = false;
  while (pos < s.size()) {
    size_t at = pos;
    char32_t c = utf8::next(s, pos);
    if (uni::is_space(c)) {
      // A space is only noted here and written when another character follows, so a run of white
      // space becomes one space.
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) joined += ' ';
    pending_space = false;
    joined.append(s.substr(at, pos - at));
  }
  // Lower-casing comes before the suffix test so that ".MD" is cut as well.
  std::string out = uni::to_lower(joined);
  if (out.ends_with(".md")) {
    out.resize(out.size() - 3);
  } else if (out.ends_with(".markdown")) {
    out.resize(out.size() - 9);
  }
  return out;
}

// last_component returns a view into the temporary key, so the copy has to be made within this
// same expression.
std::string stem_key(std::string_view text) { return std::string(last_component(normalize_key(text))); }

bool doc_tables_exist(Conn& conn) {
  auto stmt = conn.cached(
      "SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN ('doc_docs','doc_edges','doc_observations')");
  // A failed query counts as "no tables". A partly created set does too, because all three names
  // must be found.
  if (!stmt) return false;
  auto row = stmt->step();
  return row && *row && stmt->int64(0) == 3;
}

Status create_doc_tables(Conn& conn) { return conn.exec(kDocTables); }

// Replaces everything stored for one document. With `resolve` false the edges get no target, which
// rebuild_all needs because later documents are not written yet.
Status write_doc_rows(Conn& conn, int64_t node_id, std::string_view series, const MdDoc& doc, bool resolve) {
  std::string key = normalize_key(series);
  std::string stem = stem_key(series);
  std::string title = doc.title ? normalize_key(*doc.title) : std::string();

  // Old rows are deleted first, since the new text may have fewer links or observations and the
  // inserts below would leave the surplus in place.
  for (std::string_view sql : {std::string_view("DELETE FROM doc_edges WHERE src_node_id=?1"),
                               std::string_view("DELETE FROM doc_observations WHERE node_id=?1")}) {
    TOLVA_TRY_ASSIGN(auto stmt, conn.cached(sql));
    stmt.bind(1, node_id);
    TOLVA_TRY(stmt.run());
  }
  {
    TOLVA_TRY_ASSIGN(auto stmt,
                     conn.cached("INSERT OR REPLACE INTO doc_docs(node_id, path, stem, title) VALUES(?1,?2,?3,?4)"));
    stmt.bind(1, node_id).bind(2, key).bind(3, stem).bind(4, title);
    TOLVA_TRY(stmt.run());
  }
  for (size_t ord = 0; ord < doc.observations.size(); ++ord) {
    const auto& obs = doc.observations[ord];
    auto stmt = conn.cached(
        "INSERT OR REPLACE INTO doc_observations(node_id, ord, category, text, tags) VALUES(?1,?2,?3,?4,?5)");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, node_id).bind(2, static_cast<int64_t>(ord)).bind(3, obs.category).bind(4, obs.text);
    stmt->bind(5, join_tags(obs.tags));
    TOLVA_TRY(stmt->run());
  }
  for (const auto& rel : doc.relations) {
    std::string target_key = normalize_key(rel.target);
    // A target such as "/" normalises to nothing and can name no document.
    if (target_key.empty()) continue;
    std::optional<int64_t> target;
    if (resolve) {
      target = resolve_key(conn, target_key);
      // The document's own row is already written, so a link to itself does resolve; the edge is
      // kept, but without a target.
      if (target == node_id) target.reset();
    }
    // An edge is identified by source, rel and normalised key, so links to "Plan.md" and "plan"
    // under one rel become one edge, and the first spelling stays as its display text.
    auto stmt = conn.cached(
        "INSERT OR IGNORE INTO doc_edges(src_node_id, rel, target_key, target_display, target_node_id)\n"
        "         VALUES(?1,?2,?3,?4,?5)");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, node_id).bind(2, rel.rel).bind(3, target_key).bind(4, rel.target).bind(5, target);
    TOLVA_TRY(stmt->run());
  }
  return ok();
}

// Takes raw or normalised keys. A database error gives nothing, just as an unknown key does, so
// callers cannot tell the two apart.
std::optional<int64_t> resolve_key(Conn& conn, std::string_view key) {
  std::string k = normalize_key(key);
  if (k.empty() || !doc_tables_exist(conn)) return std::nullopt;
  auto stmt = conn.cached(kResolve);
  if (!stmt) return std::nullopt;
  stmt->bind(1, k).bind(2, last_component(k));
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return stmt->int64(0);
}

Status index_node(Conn& conn, int64_t node_id, std::string_view series, std::string_view text) {
  MdDoc doc = parse_markdown(text);
  if (doc_tables_exist(conn)) {
    // The rows must be in place before the edges are resolved again, or the new document could not
    // be found as a target.
    TOLVA_TRY(write_doc_rows(conn, node_id, series, doc, true));
    std::string path = normalize_key(series);
    std::string stem = stem_key(series);
    std::string title = doc.title ? normalize_key(*doc.title) : std::string();
    return reresolve_keys_naming(conn, path, stem, title);
  }
  // A document without links or observations does not bring the tables into being. Once they
  // exist, such documents are recorded too, since others may link to them.
  if (doc.relations.empty() && doc.observations.empty()) return ok();
  TOLVA_TRY(create_doc_tables(conn));
  // The rebuild reads from the nodes table, so this node must already be stored there for its own
  // rows to appear.
  auto count = rebuild_all(conn);
  if (!count) return fail(count.error());
  return ok();
}

Result<std::optional<std::pair<std::string, std::string>>> node_doc(Conn& conn, int64_t id) {
  TOLVA_TRY_ASSIGN(auto stmt, conn.cached("SELECT series, text FROM nodes WHERE id=?1"));
  stmt.bind(1, id);
  TOLVA_TRY_ASSIGN(auto row, stmt.step());
  // An unknown id is a success holding an empty optional, distinct from a database error; the walk
  // below skips such ids.
  if (!row) return std::optional<std::pair<std::string, std::string>>();
  return std::optional<std::pair<std::string, std::string>>(std::make_pair(stmt.text(0), stmt.text(1)));
}

Result<std::vector<int64_t>> md_ids_after(Conn& conn, int64_t after, MdIdFilter filter) {
  TOLVA_TRY_ASSIGN(auto stmt, conn.cached(filter == MdIdFilter::All ? kIdsAll : kIdsMayHoldGraph));
  stmt.bind(1, after).bind(2, kIdPage);
  std::vector<int64_t> ids;
  while (true) {
    TOLVA_TRY_ASSIGN(auto row, stmt.step());
    if (!row) break;
    ids.push_back(stmt.int64(0));
  }
  return ids;
}

namespace {

// Called with a markdown node's id, series and text; false stops the walk.
using DocVisitor = std::function<Result<bool>(int64_t id, const std::string& series, const std::string& text)>;

// Visits the markdown nodes the filter admits in id order, a page of ids at a time; the first
// error ends the walk with its text.
Status for_each_md_doc(Conn& conn, MdIdFilter filter, const DocVisitor& visit) {
  // The walk begins above id 0, so it reaches positive ids only.
  int64_t after = 0;
  while (true) {
    TOLVA_TRY_ASSIGN(auto ids, md_ids_after(conn, after, filter));
    for (int64_t id : ids) {
      TOLVA_TRY_ASSIGN(auto doc, node_doc(conn, id));
      if (!doc) continue;
      TOLVA_TRY_ASSIGN(auto go_on, visit(id, (doc)->first, (doc)->second));
      if (!go_on) return ok();
    }
    // A page that is not full is the last one. With exactly 128 ids, a second, empty page ends the
    // walk.
    if (static_cast<int64_t>(ids.size()) < kIdPage) return ok();
    after = ids.back();
  }
}

}  // namespace

Result<bool> has_graph_docs(Conn& conn) {
  bool found = false;
  auto look = [&](int64_t, const std::string&, const std::string& text) -> Result<bool> {
    MdDoc parsed = parse_markdown(text);
    found = !parsed.relations.empty() || !parsed.observations.empty();
    // The walk stops at the first document with graph content, and the answer travels through the
    // captured `found`.
    return !found;
  };
  TOLVA_TRY(for_each_md_doc(conn, MdIdFilter::MayHoldGraph, look));
  return found;
}

Result<size_t> rebuild_all(Conn& conn) {
  // Without tables and without graph content the database is left untouched and the count is 0.
  // Existing tables are cleared and refilled even if no graph content remains.
  if (!doc_tables_exist(conn)) {
    TOLVA_TRY_ASSIGN(auto any, has_graph_docs(conn));
    if (!any) return size_t{0};
  }
  // Needed even when the three tables exist: it also supplies doc_meta, which doc_tables_exist
  // does not check and the last insert below uses.
  TOLVA_TRY(create_doc_tables(conn));
  if (auto s = conn.exec("DELETE FROM doc_edges; DELETE FROM doc_observations; DELETE FROM doc_docs;"); !s) {
    return fail(s.error());
  }

  size_t written = 0;
  auto write = [&](int64_t id, const std::string& series, const std::string& text) -> Result<bool> {
    // Targets wait for the second pass, because an early document may link to one that is written
    // later.
    TOLVA_TRY(write_doc_rows(conn, id, series, parse_markdown(text), false));
    ++written;
    return true;
  };
  TOLVA_TRY(for_each_md_doc(conn, MdIdFilter::All, write));

  // The empty string sorts before every stored key, and write_doc_rows stores no empty ones, so
  // the first page misses nothing.
  std::string after_key;
  while (true) {
    std::vector<std::string> keys;
    {
      TOLVA_TRY_ASSIGN(auto stmt,
                       conn.cached("SELECT DISTINCT target_key FROM doc_edges WHERE target_key > ?1 ORDER BY target_key LIMIT ?2"));
      stmt.bind(1, after_key).bind(2, kKeyPage);
      TOLVA_TRY_ASSIGN(auto texts, first_column_texts(stmt));
      keys = std::move(texts);
    }
    for (const auto& key : keys) {
      auto target = resolve_key(conn, key);
      // Edges that nothing answers keep the NULL target from the first pass.
      if (!target) continue;
      TOLVA_TRY_ASSIGN(auto stmt, conn.cached(kRetarget));
      stmt.bind(1, *target).bind(2, key);
      TOLVA_TRY(stmt.run());
    }
    // Keys are paged like ids: 300 distinct keys take one page of 256 and one of 44, which ends
    // the loop.
    if (static_cast<int64_t>(keys.size()) < kKeyPage) break;
    after_key = keys.back();
  }

  // Written last, so an error in either pass returns before the marker is set; the early return
  // with 0 does not set it either.
  if (auto s = conn.exec("INSERT OR REPLACE INTO doc_meta(key, value) VALUES('backfilled_v0250', '1')"); !s) {
    return fail(s.error());
  }
  return written;
}

}  // namespace tolva::vemora::md
