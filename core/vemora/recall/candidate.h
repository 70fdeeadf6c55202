// The recall candidate N (a node row plus the score and tags recall gives it), loading candidates
// by id, the mark test, and reciprocal-rank maps over ranked id lists. Loading returns rows as
// stored: every filter (marks, tiers, redaction) is the caller's. Runs on the caller's connection
// and thread; no state between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vemo_api/memory_engine.h"
#include "vemora/db/conn.h"

namespace tolva::vemora::recall {

// The node row with what recall reads of it beyond a hit's columns. `origin_tier` is "head" when
// the column is not text, `author_role` absent when NULL or not text.
struct N : NodeRow {
  N() { origin_tier = "head"; }
  std::string session_ref;  // NULL reads as ""
  std::string fam;
  int64_t dk = -1;
  bool kernel = false;  // the column equals 1
  std::string thash;
  double score = 0.0;
  std::vector<std::string> tags;
};

using Candidates = std::unordered_map<int64_t, N>;

// The rows of the ids that exist and read completely; others are left out silently.
Candidates load(Conn& conn, const std::vector<int64_t>& ids);
// True when the node bears the mark; false also when the lookup fails.
bool marked(Conn& conn, int64_t node_id, std::string_view mark);

// id → 1 / (60 + position), position from 0; a later repeat of an id replaces the earlier value.
std::unordered_map<int64_t, double> rank_map(const std::vector<int64_t>& ranked);

}  // namespace tolva::vemora::recall
