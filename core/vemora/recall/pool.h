// The candidate pool of one ranked recall: the union of every lane's ids without superseded and
// erased nodes, loaded and filtered by the as-of time, the topic filter and the exclusions; and
// the corpus statistics that scoring reads (term counts, the question's date, the today key,
// specificity, node roles, the erased set). One recall call's values; caller's connection and
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/clock.h"
#include "vemora/recall/candidate.h"
#include "vemora/recall/lanes.h"
#include "vemora/recall/call_cache.h"
#include "vemora/recall/options.h"
#include "vemora/vec/vec_lanes.h"

namespace tolva::vemora::recall {

using vec::VecEntry;
using vec::VecLanes;

// The vector lanes for the question: empty without a lent provider, for a question too short to
// be worth a lane, or when the lane fails (the failure is in vec_health).
VecLanes vector_lanes(Conn& conn, const EmbedProvider* provider, std::string_view question);

// The ids of the lanes that enter the pool.
struct PoolLanes {
  const std::vector<int64_t>* fts_ids = nullptr;
  const std::vector<int64_t>* stem_ids = nullptr;
  const std::vector<int64_t>* anchor_ids = nullptr;
  const SemanticLane* semantic = nullptr;
};

struct CandidatePool {
  Candidates pool;  // every N with score 0 and no tags
  VecLanes vec;     // after the similarity cut; the owner-file list holds pool ids only
};

// The pool ids in ascending order: the walking order wherever equal scores must not depend on
// the hash map.
std::vector<int64_t> ids_in_order(const Candidates& pool);

// True when a node of that time passes the as-of bound: empty times always pass.
bool before_as_of(std::string_view at_utc, const std::optional<std::string>& as_of_text);

// Absent when nothing is left after the filters (the recall ends there with no hits). `window`
// loses the ids that the filters took out of the pool.
std::optional<CandidatePool> build_pool(Conn& conn, const PoolLanes& lanes, WindowLane& window, VecLanes vec,
                                        const RecallOptions& options, const RecallViews& views, RecallCache& cache);

struct CorpusStats {
  std::unordered_map<std::string, unsigned> term_counts;
  // For each pool candidate, the number of final terms (a repeated term as often as it is listed)
  // its lower-cased text contains: the scan that counts the terms finds them, so scoring need not
  // look again.
  std::unordered_map<int64_t, unsigned> term_hits;
  std::unordered_map<std::string, unsigned> bigram_counts;  // CJK questions only
  IdSet query_ids;
  std::optional<int64_t> query_date_key;
  int64_t today_key = 0;
  double specificity = 0.0;
  std::unordered_map<int64_t, std::string> roles;
  IdSet erased;
};

CorpusStats corpus_stats(Conn& conn, const Candidates& pool, const std::vector<std::string>& final_terms,
                         const std::vector<std::string>& bigrams, std::string_view question,
                         const RecallQuery& query, const RecallOptions& options, const Clock& clock,
                         RecallCache& cache);

}  // namespace tolva::vemora::recall
