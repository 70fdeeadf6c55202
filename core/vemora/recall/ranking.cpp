// Fused candidate scoring. Every term is checked for finiteness where it enters, so a stray
// non-finite lane value or option can only lower one candidate to 0, never poison the sort.
#include "vemora/recall/ranking.h"

#include <algorithm>
#include <cmath>

#include "common/unicode.h"
#include "vemora/recall/base_score.h"
#include "vemora/recall/word_tests.h"

namespace tolva::vemora::recall {

namespace {

// NaN and both infinities become 0, so a bad value counts for nothing instead of spreading through
// the sum.
double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

// An id the lane never found and an id with a non-finite weight both read as 0.
double value_of(const std::unordered_map<int64_t, double>& map, int64_t id) {
  auto it = map.find(id);
  return it == map.end() ? 0.0 : finite_or_zero(it->second);
}

// The larger weight; a side that is not a number gives way to the other.
double larger_weight(double a, double b) { return finite_or_zero(std::fmax(a, b)); }

// Keeps references to the inputs and options, so both must outlive it. The constructor builds the
// two rank maps once, and score() then only reads, once per pool candidate.
class Scorer {
 public:
  Scorer(const FusedInputs& in, const ScoringOptions& options) : in_(in), options_(options) {
    std::vector<int64_t> positive;
    // Filtering comes before rank_map, so ids outside the pool or without a positive base score
    // take no place in the ranked list.
    for (int64_t id : in.lanes.ranked) {
      auto it = in.pool.find(id);
      if (it != in.pool.end() && it->second.score > 0.0) positive.push_back(id);
    }
    base_rank_ = rank_map(positive);
    window_rank_ = rank_map(in.window_ids);
  }

  double score(const N& n) const {
    const int64_t i = n.id;
    // The semantic score adds weight only for card-flagged ids, yet having one at all switches off
    // the role multipliers below.
    double sem = in_.semantic.card_flagged.contains(i) ? value_of(in_.semantic.score, i) : 0.0;
    double ft = value_of(in_.lanes.fts_rank, i);
    double fs = value_of(in_.lanes.stem_rank, i);
    // A hit in both full-text lanes earns a bonus, but only when a vector lane is non-empty: 0.016
    // and 0.012 add 0.021 on top of their own 0.028.
    double agreement = in_.vector_presence && ft > 0.0 && fs > 0.0 ? 0.75 * (ft + fs) : 0.0;
    double vec = larger_weight(value_of(in_.lanes.main_vec, i), value_of(in_.lanes.owner_file_vec, i));
    double lanes = ft + fs + agreement + value_of(in_.lanes.series_rank, i) + vec + value_of(base_rank_, i);
    double s = (sem + lanes + 1.35 * value_of(window_rank_, i)) * 60.0;

    const bool file = is_file_candidate(n);
    // The three branches exclude each other: an "arm" node is halved even when it is a file, and
    // roles count only for non-files without a semantic score.
    if (n.origin_tier == "arm") {
      s *= 0.5;
    } else if (file) {
      // With the file cap on, a general file without a name hit, confident vector or card flag
      // merely misses the 1.25 bonus.
      bool unsupported_general = in_.file_cap && is_general_file_node(n) && !in_.name_hits.contains(i) &&
                                 !in_.confident.contains(i) && !in_.semantic.card_flagged.contains(i);
      if (!unsupported_general) s *= 1.25;
    } else if (!in_.semantic.score.contains(i)) {
      if (auto role = in_.roles.find(i); role != in_.roles.end()) {
        if (role->second == "asks") s *= 0.85;
        if (role->second == "did") s *= 1.25;
      }
    }
    const bool archival = file && is_archival_series(n.series);
    if (archival) s *= 0.7;
    // Files that are not archival never decay, nor does a node whose dk is 0 or less.
    if (options_.halflife_days && (!file || archival) && n.dk > 0) s *= decay(n);
    if (in_.topic_boost) {
      if (in_.topic_boost->in_topic.contains(i)) {
        s *= 1.5;
      } else if (in_.topic_boost->other_topics.contains(i)) {
        s *= 0.5;
      }
    }
    return finite_or_zero(s);
  }

 private:
  // Needs halflife_days to be set. With a half-life of 30 days, alpha 0.15 and age 30, f is 0.5;
  // floor mode gives 0.85 * 0.5 + 0.15 = 0.575.
  double decay(const N& n) const {
    const double age = static_cast<double>(approx_age_days(n.dk, in_.today_key));
    const double f = std::exp2(-age / *options_.halflife_days);
    // "arm" and unconfirmed nodes follow the fast curve alone, without the slow share or the boost
    // for the first three days.
    if (n.origin_tier == "arm" || in_.unconfirmed.contains(n.id)) return f;
    const double alpha = options_.slow_alpha;
    const double slow = options_.floor_mode ? alpha : alpha * std::exp2(-age / options_.slow_halflife_days);
    const double fresh = age >= 0.0 && age < 3.0 ? 1.2 : 1.0;
    return ((1.0 - alpha) * f + slow) * fresh;
  }

  const FusedInputs& in_;
  const ScoringOptions& options_;
  std::unordered_map<int64_t, double> base_rank_;
  std::unordered_map<int64_t, double> window_rank_;
};

}  // namespace

ScoringOptions scoring_options(const RecallOptions& options) {
  ScoringOptions o;
  o.halflife_days = options.halflife_days;
  o.floor_mode = options.head_decay_floor;
  o.slow_alpha = options.slow_alpha;
  o.slow_halflife_days = options.slow_halflife_days;
  o.vec_confident = options.vec_confident;
  return o;
}

IdSet confident_vector_set(const VecLanes& vec, float threshold) {
  IdSet out;
  for (const auto* lane : {&vec.main, &vec.owner_files}) {
    for (const auto& e : *lane) {
      if (e.sim >= threshold) out.insert(e.id);
    }
  }
  return out;
}

bool fused_before(const FusedEntry& a, const FusedEntry& b) {
  const bool fa = std::isfinite(a.score), fb = std::isfinite(b.score);
  // Settling finiteness first keeps NaN out of the comparisons below, where it would break the
  // ordering std::sort relies on.
  if (fa != fb) return fa;
  if (fa && a.score != b.score) return a.score > b.score;
  return a.id < b.id;
}

std::vector<FusedEntry> fused_list(const FusedInputs& in, const ScoringOptions& options) {
  Scorer scorer(in, options);
  std::vector<FusedEntry> out;
  out.reserve(in.pool.size());
  for (const auto& [id, n] : in.pool) out.push_back({id, scorer.score(n)});
  std::sort(out.begin(), out.end(), fused_before);
  return out;
}

}  // namespace tolva::vemora::recall
