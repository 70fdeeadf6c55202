// Full-text candidate search. The statement texts are assembled from the constant table names
// and mark lists below only; the question reaches SQLite solely as the bound match expression.
#include "vemora/recall/fts_search.h"

#include <cmath>
#include <limits>

#include "common/unicode.h"
#include "vemora/recall/options.h"
#include "vemora/recall/text_rules.h"
#include "vemora/recall/word_tests.h"

namespace tolva::vemora::recall {

namespace {

// "SELECT rowid, bm25(t) AS score FROM t WHERE t MATCH ?1 AND rowid NOT IN (…marks m…) ORDER BY score
// LIMIT 400": ordering by the selected score computes bm25 once per row for both.
std::string search_sql(std::string_view t, std::string_view m) {
  std::string s = "SELECT rowid, bm25(";
  s += t;
  s += ") AS score FROM ";
  s += t;
  s += " WHERE ";
  s += t;
  s += " MATCH ?1 AND rowid NOT IN (SELECT node_id FROM node_marks WHERE mark IN ";
  s += m;
  s += ") ORDER BY score LIMIT 400";
  return s;
}

// Every term of the trigram index is exactly three characters long, so a prefix phrase there
// matches the rows, and gives the scores, of the plain phrase; the plain phrase is much cheaper, as
// FTS5 merges the lists of every term of a prefix before it can read one.
bool prefix_is_plain(FtsTable table) { return table == FtsTable::Trigram; }

// A trigram phrase is the chain of every three-character window of its term, and FTS5 keeps a
// reader open on the index for each window through the whole search (a leaf page per segment, tens
// of kilobytes): a pasted blob of a hundred thousand letters took seconds and gigabytes. The phrase
// keeps its term's first 64 windows, the bound a CJK run of a question already has; any longer word
// still finds the texts that hold it.
constexpr size_t kTrigramPhraseChars = 64 + 2;

std::string phrase(std::string_view term, size_t max_chars = std::string_view::npos) {
  std::string p;
  for (char c : term) {
    if (c != '"') p += c;
  }
  return "\"" + std::string(utf8::prefix(p, max_chars)) + "\"";
}

std::string expression_of(const std::vector<std::string>& terms, bool prefix, size_t max_chars) {
  std::string out;
  for (const auto& t : terms) {
    if (!out.empty()) out += " OR ";
    out += phrase(t, max_chars);
    if (prefix) out += '*';
  }
  return out;
}

}  // namespace

std::string_view fts_table_name(FtsTable table) { return table == FtsTable::Trigram ? "node_fts" : "node_fts_stem"; }

std::string match_expression(const std::vector<std::string>& terms, bool prefix) {
  return expression_of(terms, prefix, std::string_view::npos);
}

std::string table_match_expression(FtsTable table, const std::vector<std::string>& terms, bool prefix) {
  const bool trigram = table == FtsTable::Trigram;
  return expression_of(terms, prefix && !prefix_is_plain(table), trigram ? kTrigramPhraseChars : std::string_view::npos);
}

FtsMatches fts_matches(Conn& conn, FtsTable table, const std::vector<std::string>& terms, bool prefix,
                       bool historical) {
  FtsMatches out;
  if (terms.empty()) return out;
  auto stmt = conn.cached(search_sql(fts_table_name(table), excluded_marks(historical)));
  if (!stmt) return out;
  stmt->bind(1, table_match_expression(table, terms, prefix));
  for (;;) {
    auto row = stmt->step();
    // A failure while stepping leaves no ranked list, but the scores read so far stay.
    if (!row) {
      out.ids.clear();
      break;
    }
    if (!*row) break;
    out.ids.push_back(stmt->int64(0));
    if (stmt->is_null(0) || stmt->is_null(1)) continue;
    out.scores[stmt->int64(0)] = -stmt->real(1);
  }
  return out;
}

std::vector<int64_t> fts_ids(Conn& conn, FtsTable table, const std::vector<std::string>& terms, bool prefix,
                             bool historical) {
  return fts_matches(conn, table, terms, prefix, historical).ids;
}

std::unordered_map<int64_t, double> fts_scored(Conn& conn, FtsTable table, const std::vector<std::string>& terms,
                                               bool historical) {
  return fts_matches(conn, table, terms, false, historical).scores;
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
