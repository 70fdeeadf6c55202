// Candidate loading. The row is read column by column with its storage type checked, so that a
// value of the wrong type drops the row instead of being converted.
#include "vemora/recall/candidate.h"

#include <sqlite3.h>

#include <string>


namespace tolva::vemora::recall {

namespace {

// The ids arrive as one JSON array, so a whole lane loads in one statement.
constexpr std::string_view kLoadNodes =
    "SELECT id,uid,at_utc,kind,peer,source_kind,source_ref,COALESCE(session_ref,''),series,fam,dk,kernel,text,thash,"
    "due_at,origin_tier,author_role\n"
    "             FROM nodes WHERE id IN (SELECT value FROM json_each(?1))";

std::string json_array(const std::vector<int64_t>& ids) {
  std::string out = "[";
  for (int64_t id : ids) {
    if (out.size() > 1) out += ',';
    out += std::to_string(id);
  }
  out += ']';
  return out;
}

class RowReader {
 public:
  explicit RowReader(sqlite3_stmt* s) : s_(s) {}
  bool ok() const { return ok_; }

  std::string text(int col) {
    if (sqlite3_column_type(s_, col) != SQLITE_TEXT) {
      ok_ = false;
      return {};
    }
    return any_text(col);
  }
  std::optional<std::string> optional_text(int col) {
    int t = sqlite3_column_type(s_, col);
    if (t == SQLITE_NULL) return std::nullopt;
    if (t != SQLITE_TEXT) ok_ = false;
    return ok_ ? std::optional<std::string>(any_text(col)) : std::nullopt;
  }
  int64_t integer(int col) {
    if (sqlite3_column_type(s_, col) != SQLITE_INTEGER) {
      ok_ = false;
      return 0;
    }
    return sqlite3_column_int64(s_, col);
  }
  // Text columns that never fail the row: absent when not text.
  std::optional<std::string> lenient_text(int col) {
    if (sqlite3_column_type(s_, col) != SQLITE_TEXT) return std::nullopt;
    return any_text(col);
  }

 private:
  std::string any_text(int col) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, col))) : std::string();
  }
  sqlite3_stmt* s_;
  bool ok_ = true;
};

// Reads the row into `n`, the pool's own record, so that no column is copied twice.
bool read_row(sqlite3_stmt* s, N& n) {
  RowReader r(s);
  n.id = r.integer(0);
  n.uid = r.text(1);
  n.at_utc = r.text(2);
  n.kind = r.text(3);
  n.peer = r.optional_text(4);
  n.source_kind = r.text(5);
  n.source_ref = r.text(6);
  n.session_ref = r.text(7);
  n.series = r.text(8);
  n.fam = r.text(9);
  n.dk = r.integer(10);
  n.kernel = r.integer(11) == 1;
  n.text = r.text(12);
  n.thash = r.text(13);
  n.due_at = r.optional_text(14);
  n.origin_tier = r.lenient_text(15).value_or("head");
  n.author_role = r.lenient_text(16);
  return r.ok();
}

}  // namespace

Candidates load(Conn& conn, const std::vector<int64_t>& ids) {
  Candidates out;
  if (ids.empty()) return out;
  auto stmt = conn.cached(kLoadNodes);
  if (!stmt) return out;
  stmt->bind(1, json_array(ids));
  out.reserve(ids.size());
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) break;
    // The id column is the table's integer key, so the record can be placed before it is read.
    sqlite3_stmt* raw = stmt->raw();
    if (sqlite3_column_type(raw, 0) != SQLITE_INTEGER) continue;
    auto [it, fresh] = out.try_emplace(sqlite3_column_int64(raw, 0));
    if (!fresh) it->second = N{};
    if (!read_row(raw, it->second)) out.erase(it);
  }
  return out;
}

bool marked(Conn& conn, int64_t node_id, std::string_view mark) {
  auto stmt = conn.cached("SELECT 1 FROM node_marks WHERE node_id=?1 AND mark=?2");
  if (!stmt) return false;
  stmt->bind(1, node_id).bind(2, mark);
  auto row = stmt->step();
  return row && *row;
}

std::unordered_map<int64_t, double> rank_map(const std::vector<int64_t>& ranked) {
  std::unordered_map<int64_t, double> out;
  for (size_t i = 0; i < ranked.size(); ++i) out.insert_or_assign(ranked[i], 1.0 / (60.0 + static_cast<double>(i)));
  return out;
}

}  // namespace tolva::vemora::recall
