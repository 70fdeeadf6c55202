// Fused candidate scoring of one ranked recall: every pool candidate gets one score that adds the
// ranked lanes by reciprocal rank (full text, stems, series, base score, date windows), the vector
// and semantic weights, then applies the tier, file, role and archive multipliers, the optional
// recency decay with its slow floor, and the topic boost. Scores are always finite and the list is
// in a total order, so equal inputs give the same list on every run. Pure over its inputs; one
// recall call's values on its thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vemora/recall/fusion.h"
#include "vemora/recall/lanes.h"
#include "vemora/recall/options.h"

namespace tolva::vemora::recall {

// The decay and vector options of the scoring pass.
struct ScoringOptions {
  std::optional<double> halflife_days;  // VEMO_RECENCY_HALFLIFE_DAYS
  bool floor_mode = false;              // VEMO_HEAD_DECAY_MODE "combo_floor"
  double slow_alpha = 0.15;             // VEMO_HEAD_SLOW_ALPHA, clamped to [0, 1]
  double slow_halflife_days = 365.0;    // VEMO_HEAD_SLOW_HL_DAYS, above 0
  float vec_confident = 0.42f;          // VEMO_VEC_CONFIDENT, not trimmed, finite
};

// The scoring pass's share of the call's options.
ScoringOptions scoring_options(const RecallOptions& options);

// Ids whose similarity in the main or the owner-file vector lane reaches the threshold.
IdSet confident_vector_set(const VecLanes& vec, float threshold);

struct FusedEntry {
  int64_t id = 0;
  double score = 0.0;
};

// True when `a` ranks before `b`: the higher score first, a non-finite score below every finite
// one, equal scores by the smaller id. A strict weak order for any pair of doubles.
bool fused_before(const FusedEntry& a, const FusedEntry& b);

struct FusedInputs {
  const Candidates& pool;
  const FusionLanes& lanes;           // rank maps, vector weights, ranked pool
  const SemanticLane& semantic;       // score map and card-flag set
  const std::vector<int64_t>& window_ids;
  const IdSet& name_hits;
  const IdSet& confident;             // confident_vector_set
  bool vector_presence = false;       // either vector lane is non-empty
  const std::unordered_map<int64_t, std::string>& roles;
  const IdSet& unconfirmed;
  int64_t today_key = 0;
  const TopicCtx* topic_boost = nullptr;  // present in boost mode only
  bool file_cap = true;
};

// One entry per pool candidate, best first (fused_before).
std::vector<FusedEntry> fused_list(const FusedInputs& in, const ScoringOptions& options);

}  // namespace tolva::vemora::recall
