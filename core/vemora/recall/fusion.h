// The ranked lists that fused scoring combines: reciprocal-rank maps of the two full-text id
// lists, weights of the two vector lanes, and the series lane that favours the best chunk of a
// file whose chunks score well together (that chunk's base score also grows). Ends with the pool
// ranked by base score. One recall call's values; caller's thread.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "vemora/recall/pool.h"

namespace tolva::vemora::recall {

using WeightMap = std::unordered_map<int64_t, double>;

struct FusionLanes {
  WeightMap fts_rank;
  WeightMap stem_rank;
  WeightMap main_vec;
  WeightMap owner_file_vec;
  WeightMap series_rank;
  std::vector<int64_t> ranked;  // pool ids by base score, highest first, ties larger id first
};

// 2 · s · mult / (i + k) for the entry at position i; a later entry of an id replaces an earlier.
// A weight that is not finite counts as 0.
WeightMap vector_weights(const std::vector<VecEntry>& lane, double k, double mult);

// Pool ids by score, highest first; equal scores put the larger id first.
std::vector<int64_t> ranked_pool(const Candidates& pool);

FusionLanes fusion_lanes(Candidates& pool, const std::vector<int64_t>& fts_ids, const std::vector<int64_t>& stem_ids,
                         const VecLanes& vec, const RecallOptions& options);

}  // namespace tolva::vemora::recall
