// Full-text candidate search. The statement texts are assembled from the constant table names
// and mark lists below only; the question reaches SQLite solely as the bound match expression.
#include "vemora/recall/fts_search.h"

#include <cmath>
#include <limits>

#include "vemora/recall/options.h"
#include "vemora/recall/text_rules.h"
#include "vemora/recall/word_tests.h"

namespace tolva::vemora::recall {

namespace {

// "SELECT <columns> FROM t WHERE t MATCH ?1 AND rowid NOT IN (…marks m…) ORDER BY bm25(t) LIMIT 400".
std::string search_sql(std::string_view columns, std::string_view t, std::string_view m) {
  std::string s = "SELECT ";
  s += columns;
  s += " FROM ";
  s += t;
  s += " WHERE ";
  s += t;
  s += " MATCH ?1 AND rowid NOT IN (SELECT node_id FROM node_marks WHERE mark IN ";
  s += m;
  s += ") ORDER BY bm25(";
  s += t;
  s += ") LIMIT 400";
  return s;
}

std::string phrase(std::string_view term) {
  std::string p = "\"";
  for (char c : term) {
    if (c != '"') p += c;
  }
  p += '"';
  return p;
}

}  // namespace

std::string_view fts_table_name(FtsTable table) { return table == FtsTable::Trigram ? "node_fts" : "node_fts_stem"; }

std::string match_expression(const std::vector<std::string>& terms, bool prefix) {
  std::string out;
  for (const auto& t : terms) {
    if (!out.empty()) out += " OR ";
    out += phrase(t);
    if (prefix) out += '*';
  }
  return out;
}

std::vector<int64_t> fts_ids(Conn& conn, FtsTable table, const std::vector<std::string>& terms, bool prefix,
                             bool historical) {
  if (terms.empty()) return {};
  auto stmt = conn.cached(search_sql("rowid", fts_table_name(table), excluded_marks(historical)));
  if (!stmt) return {};
  stmt->bind(1, match_expression(terms, prefix));
  std::vector<int64_t> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return {};
    if (!*row) break;
    out.push_back(stmt->int64(0));
  }
  return out;
}

std::unordered_map<int64_t, double> fts_scored(Conn& conn, FtsTable table, const std::vector<std::string>& terms,
                                               bool historical) {
  std::unordered_map<int64_t, double> out;
  if (terms.empty()) return out;
  const std::string t(fts_table_name(table));
  auto stmt = conn.cached(search_sql("rowid, bm25(" + t + ")", t, excluded_marks(historical)));
  if (!stmt) return out;
  stmt->bind(1, match_expression(terms, false));
  for (;;) {
    auto row = stmt->step();
    // A failure while stepping ends the read; what was read so far stays.
    if (!row || !*row) break;
    if (stmt->is_null(0) || stmt->is_null(1)) continue;
    out[stmt->int64(0)] = -stmt->real(1);
  }
  return out;
}

NameVerdict name_term_idf(Conn& conn, std::string_view term, int64_t max_id, double max_df) {
  std::string stem = stem_by_script(term);
  if (is_boilerplate_name_token(term) || is_boilerplate_name_token(stem)) return NameVerdict::Boilerplate;
  if (max_id < 40 || char_count(stem) < 3) return NameVerdict::Distinctive;
  const int64_t w = std::min<int64_t>(max_id, 20000);
  const int64_t lo = max_id - w;
  double cap_f = std::ceil(max_df * static_cast<double>(w));
  int64_t cap = 0;
  if (std::isnan(cap_f)) {
    cap = 0;
  } else if (cap_f >= static_cast<double>(std::numeric_limits<int64_t>::max())) {
    cap = std::numeric_limits<int64_t>::max() - 1;
  } else if (cap_f <= static_cast<double>(std::numeric_limits<int64_t>::min())) {
    cap = std::numeric_limits<int64_t>::min();
  } else {
    cap = static_cast<int64_t>(cap_f);
  }
  cap += 1;
  int64_t n = 0;
  if (auto stmt = conn.cached(
          "SELECT count(*) FROM (SELECT rowid FROM node_fts_stem WHERE node_fts_stem MATCH ?1 AND rowid > ?2 LIMIT ?3)")) {
    stmt->bind(1, phrase(stem)).bind(2, lo).bind(3, cap);
    auto row = stmt->step();
    if (row && *row) n = stmt->int64(0);
  }
  return static_cast<double>(n) / static_cast<double>(w) > max_df ? NameVerdict::Common : NameVerdict::Distinctive;
}

int64_t max_node_id(Conn& conn) {
  auto stmt = conn.cached("SELECT COALESCE(max(id),0) FROM nodes");
  if (!stmt) return 0;
  auto row = stmt->step();
  return row && *row ? stmt->int64(0) : 0;
}

}  // namespace tolva::vemora::recall
