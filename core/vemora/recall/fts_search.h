// Full-text candidate search over the two FTS5 tables: ranked ids, ids with scores (−bm25, larger
// is better) and the rarity verdict of a name term. Every term becomes a quoted phrase with its
// double quotes removed, so no question can reach FTS5's query syntax. Failures give empty or
// neutral answers. Caller's connection and thread; nothing survives a call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vemora/db/conn.h"

namespace tolva::vemora::recall {

enum class FtsTable { Trigram, Stem };  // "node_fts", "node_fts_stem"

std::string_view fts_table_name(FtsTable table);
// "\"alpha\"* OR \"beta\"*" (asterisks only with `prefix`).
std::string match_expression(const std::vector<std::string>& terms, bool prefix);
// The expression a search of the table binds: on the trigram table without asterisks (see
// fts_matches), each phrase cut to the first 66 characters of its term (64 trigrams).
std::string table_match_expression(FtsTable table, const std::vector<std::string>& terms, bool prefix);

// One search of a table: at most 400 node ids, best first (empty when the search fails), and the
// id → −bm25 map of the rows read. `prefix` matters for the stem table only: on the trigram table
// a prefix phrase matches, and scores, as the plain phrase does.
struct FtsMatches {
  std::vector<int64_t> ids;
  std::unordered_map<int64_t, double> scores;
};
FtsMatches fts_matches(Conn& conn, FtsTable table, const std::vector<std::string>& terms, bool prefix,
                       bool historical);
// The ids of fts_matches.
std::vector<int64_t> fts_ids(Conn& conn, FtsTable table, const std::vector<std::string>& terms, bool prefix,
                             bool historical);
// The scores of fts_matches without prefix matching.
std::unordered_map<int64_t, double> fts_scored(Conn& conn, FtsTable table, const std::vector<std::string>& terms,
                                               bool historical);

enum class NameVerdict { Boilerplate = 0, Common = 1, Distinctive = 2 };

// Whether a name term is rare among the newest 20000 nodes; `max_id` is max_node_id (or 0 to skip
// the count), `max_df` a fraction in (0, 1].
NameVerdict name_term_idf(Conn& conn, std::string_view term, int64_t max_id, double max_df);
// "SELECT COALESCE(max(id),0) FROM nodes"; 0 on failure.
int64_t max_node_id(Conn& conn);

}  // namespace tolva::vemora::recall
