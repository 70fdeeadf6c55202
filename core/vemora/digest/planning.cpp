// Planning the digests of a database, or of a few sessions or groups of it.
#include "vemora/digest/planning.h"

#include <map>
#include <optional>

#include "vemora/digest/card_map.h"
#include "vemora/digest/group_builder.h"
#include "vemora/digest/id_sets.h"
#include "vemora/services/recall_services.h"

namespace tolva::vemora::digest {

// Turns eligible nodes into digest plans: one query reads the rows, side lookups fetch marks,
// roles and cards, each row gets a single mark and joins the group of its key, and each group is
// built into a plan. When sessions are given, the lookups are narrowed to the rows read. The same
// filter later serves to recheck the sources of finished plans, so a change to it affects both. It
// relies on the alias n for nodes.
const std::string_view kDigestFilter =
    "n.origin_tier='head' AND n.kind IN ('say','question','note')\n"
    "    AND n.session_ref IS NOT NULL AND n.session_ref != ''\n"
    "    AND n.at_utc != ''\n"
    "    AND n.text != '[REDACTED_BY_OWNER]'\n"
    "    AND NOT EXISTS (SELECT 1 FROM node_marks m WHERE m.node_id=n.id AND m.mark IN ('erased','superseded'))";

namespace {

struct CandidateRow {
  int64_t id = 0;
  std::string at_utc;
  std::string text;
  std::string thash;
  std::string session_ref;
  int64_t kernel = 0;
  bool has_due = false;
  std::optional<int64_t> topic_no;
  std::optional<int64_t> seg_no;
};

struct Group {
  std::string session_ref;
  int64_t topic_no = -1;
  std::vector<Member> members;
};

// Without the topics table two NULLs hold the places of its columns, so read_row finds the same
// nine columns either way. The LEFT JOIN keeps nodes that have no topic. The cutoff is exclusive.
std::string planning_sql(bool topics_table, bool per_session) {
  std::string sql = "SELECT n.id, n.at_utc, n.text, n.thash, n.session_ref, n.kernel, n.due_at, ";
  sql += topics_table ? "t.topic_no, t.seg_no" : "NULL, NULL";
  sql += "\n             FROM nodes n ";
  if (topics_table) sql += "LEFT JOIN node_topics t ON t.node_id=n.id";
  sql += " WHERE ";
  sql += kDigestFilter;
  sql += per_session ? " AND n.at_utc < ?1 AND n.session_ref = ?2 ORDER BY n.at_utc, n.id"
                     : " AND n.at_utc < ?1 ORDER BY n.session_ref, n.at_utc, n.id";
  return sql;
}

// An optional integer column: NULL is none, anything but an integer is the error.
Result<std::optional<int64_t>> optional_int(const Stmt& row, int column) {
  if (row.is_null(column)) return std::optional<int64_t>();
  TOLVA_TRY_ASSIGN(int64_t v, row.strict_int64(column));
  return std::optional<int64_t>(v);
}

// The column numbers follow the SELECT list of planning_sql. A value of the wrong type fails the
// whole read, so no plan is built from partial data.
Result<CandidateRow> read_row(const Stmt& row) {
  CandidateRow r;
  TOLVA_TRY_ASSIGN(r.id, row.strict_int64(0));
  TOLVA_TRY_ASSIGN(r.at_utc, row.strict_text(1));
  TOLVA_TRY_ASSIGN(r.text, row.strict_text(2));
  TOLVA_TRY_ASSIGN(r.thash, row.strict_text(3));
  TOLVA_TRY_ASSIGN(r.session_ref, row.strict_text(4));
  TOLVA_TRY_ASSIGN(r.kernel, row.strict_int64(5));
  if (!row.is_null(6)) {
    // Only the presence of a due date is kept, but it must still be text.
    TOLVA_TRY(row.strict_text(6));
    r.has_due = true;
  }
  TOLVA_TRY_ASSIGN(r.topic_no, optional_int(row, 7));
  TOLVA_TRY_ASSIGN(r.seg_no, optional_int(row, 8));
  return r;
}

Status read_rows(Stmt& stmt, std::vector<CandidateRow>& out) {
  for (;;) {
    TOLVA_TRY_ASSIGN(bool more, stmt.step());
    if (!more) return ok();
    TOLVA_TRY_ASSIGN(CandidateRow row, read_row(stmt));
    out.push_back(std::move(row));
  }
}

Result<std::vector<CandidateRow>> read_candidates(Conn& main, std::string_view cutoff, const TextSet* only_sessions) {
  TOLVA_TRY_ASSIGN(auto stmt, main.prepare(planning_sql(table_exists(main, "node_topics"), only_sessions)));
  std::vector<CandidateRow> rows;
  if (!only_sessions) {
    stmt.bind(1, cutoff);
    TOLVA_TRY(read_rows(stmt, rows));
    return rows;
  }
  for (const auto& session : *only_sessions) {
    // SQLite refuses to bind a statement that has been stepped and not reset, so each session
    // after the first needs this.
    stmt.reset();
    stmt.bind(1, cutoff).bind(2, session);
    TOLVA_TRY(read_rows(stmt, rows));
  }
  return rows;
}

// What planning reads about the candidates besides their rows.
struct Marks {
  IdSet promised;
  IdSet did;
  SemCardMap cards;
};

// Each lookup comes in two forms, one listing all ids and one testing a single id; their
// conditions must stay the same. A null candidate set means no narrowing. Without node_roles,
// decisions come from the cards alone.
Marks read_marks(Conn& main, const IdSet* candidates) {
  Marks marks;
  marks.promised = ids_with_for(main, "SELECT node_id FROM node_marks WHERE mark IN ('promise','done')",
                                "SELECT 1 FROM node_marks WHERE node_id=?1 AND mark IN ('promise','done') LIMIT 1",
                                candidates);
  if (table_exists(main, "node_roles")) {
    marks.did = ids_with_for(main, "SELECT node_id FROM node_roles WHERE role='did'",
                             "SELECT 1 FROM node_roles WHERE node_id=?1 AND role='did' LIMIT 1", candidates);
  }
  marks.cards = load_card_map(main, candidates);
  return marks;
}

// The first match wins: promise, then decision, then kernel. A kernel node with the role "did" is
// a decision, and with a due date as well it is a promise. The promised set also holds nodes
// marked "done".
Mark mark_of(const CandidateRow& row, const Marks& marks) {
  if (row.has_due || marks.promised.contains(row.id)) return Mark::promise;
  bool decided = marks.did.contains(row.id);
  if (!decided) {
    auto card = marks.cards.find(row.id);
    decided = card != marks.cards.end() && (card->second.role == "did" || card->second.kind == "decision");
  }
  if (decided) return Mark::decision;
  return row.kernel == 1 ? Mark::kernel : Mark::none;
}

}  // namespace

// Session "s1" gives "s1#4" for topic 4, "s1#0" for topic 0 and "s1#*" for -1.
std::string group_key(std::string_view session_ref, int64_t topic_no) {
  std::string key(session_ref);
  if (topic_no < 0) {
    key += "#*";
  } else {
    key += '#';
    key += std::to_string(topic_no);
  }
  return key;
}

Result<std::vector<DigestPlan>> plan_scoped(Conn& main, std::string_view cutoff, const TextSet* only_sessions,
                                            const TextSet* only_gkeys) {
  // A null pointer means every session, an empty set means none.
  if (only_sessions && only_sessions->empty()) return std::vector<DigestPlan>();
  TOLVA_TRY_ASSIGN(auto rows, read_candidates(main, cutoff, only_sessions));
  if (rows.empty()) return std::vector<DigestPlan>();

  std::optional<IdSet> candidates;
  if (only_sessions) {
    candidates.emplace();
    for (const auto& row : rows) candidates->insert(row.id);
  }
  const Marks marks = read_marks(main, candidates ? &*candidates : nullptr);

  std::map<std::string, Group> groups;
  for (auto& row : rows) {
    const int64_t topic = row.topic_no.value_or(-1);
    std::string key = group_key(row.session_ref, topic);
    if (only_gkeys && !only_gkeys->contains(key)) continue;
    const Mark mark = mark_of(row, marks);
    // Rows come sorted by time and id within a session, so appending keeps each group's members in
    // that order.
    auto [it, fresh] = groups.try_emplace(std::move(key));
    if (fresh) it->second = Group{row.session_ref, topic, {}};
    it->second.members.push_back(
        Member{std::move(row.at_utc), std::move(row.text), std::move(row.thash), row.id, row.seg_no.value_or(-1), mark});
  }

  const bool events_table = table_exists(main, "node_events");
  std::vector<DigestPlan> plans;
  for (const auto& [key, group] : groups) {
    // One group that fails discards the plans already built.
    TOLVA_TRY_ASSIGN(DigestPlan plan, build_group(main, GroupInput{key, group.session_ref, group.topic_no,
                                                                   group.members, marks.cards, events_table}));
    plans.push_back(std::move(plan));
  }
  return plans;
}

bool sources_still_eligible(Conn& main, const std::vector<DigestPlan>& plans) {
  std::string ids = "[";
  for (const auto& plan : plans) {
    for (const auto& source : plan.sources) {
      if (ids.size() > 1) ids += ',';
      ids += std::to_string(source.node_id);
    }
  }
  // Only the bracket is there, so the plans have no sources and nothing can be ineligible.
  if (ids.size() == 1) return true;
  ids += ']';
  // Passing the ids as one JSON array, such as "[3,7]", needs a single parameter for any number of
  // them. A deleted node is caught too, as no row in nodes matches its id.
  auto stmt = main.prepare(std::string("SELECT 1 FROM json_each(?1) j WHERE NOT EXISTS (SELECT 1 FROM nodes n WHERE n.id=j.value AND ") +
                           std::string(kDigestFilter) + ") LIMIT 1");
  if (!stmt) return false;
  stmt->bind(1, ids);
  auto row = stmt->step();
  // A row means some source is no longer eligible; only a successful step without a row gives
  // true.
  return row && !*row;
}

}  // namespace tolva::vemora::digest
