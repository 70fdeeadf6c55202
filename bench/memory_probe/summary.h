// The probe's summary over the queries that carry evidence: hit rate and evidence recall at a few
// cut-offs, and the time per query; and the profile of recall's stages. Plain values; no state.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "vemora/recall/stage_times.h"

namespace tolva::probe {

inline constexpr size_t kSummaryCutoffs[] = {1, 5, 10, 28};

struct QueryOutcome {
  std::vector<std::string> hit_refs;             // in rank order
  std::optional<std::vector<std::string>> evidence;
  double ms = 0.0;
};

struct CutoffScore {
  size_t k = 0;
  double hit_rate = 0.0;         // share of queries with an evidence turn among the first k hits
  double evidence_recall = 0.0;  // mean share of a query's evidence among its first k hits
};

struct Summary {
  size_t queries = 0;
  size_t with_evidence = 0;
  std::vector<CutoffScore> cutoffs;
  double mean_ms = 0.0;
  double p95_ms = 0.0;  // nearest rank
};

Summary summarize(const std::vector<QueryOutcome>& outcomes);

// Human-readable lines for standard error, labelled with the road ("engine" or "baseline").
std::string format_summary(const Summary& summary, const std::string& road);

// The time of each recall stage summed over the recalls, with its share, for standard error.
std::string format_profile(const vemora::recall::StageTimes& times);

}  // namespace tolva::probe
