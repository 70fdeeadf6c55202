// The probe's summary. Evidence refs are compared as texts; a query whose evidence list is empty
// counts among the queries but not among those that are scored.
#include "summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <chrono>
#include <set>

namespace tolva::probe {

Summary summarize(const std::vector<QueryOutcome>& outcomes) {
  Summary s;
  s.queries = outcomes.size();
  // Both scores start as running sums and become means only in the division after the loop.
  for (size_t k : kSummaryCutoffs) s.cutoffs.push_back({k, 0.0, 0.0});
  std::vector<double> times;
  for (const auto& o : outcomes) {
    // Recorded before the evidence check, so the mean and p95 cover every query, scored or not.
    times.push_back(o.ms);
    if (!o.evidence || o.evidence->empty()) continue;
    ++s.with_evidence;
    // A set, so a ref listed twice in the evidence counts once in the denominator.
    const std::set<std::string> wanted(o.evidence->begin(), o.evidence->end());
    for (auto& c : s.cutoffs) {
      // Also a set, so repeated hits cannot push recall above 1. With evidence a, b and hits x, a,
      // a, b, the cut-off 1 finds nothing, while 5 reads all four hits and finds both, for a
      // recall of 1.0.
      std::set<std::string> found;
      for (size_t i = 0; i < std::min(c.k, o.hit_refs.size()); ++i) {
        if (wanted.contains(o.hit_refs[i])) found.insert(o.hit_refs[i]);
      }
      if (!found.empty()) c.hit_rate += 1.0;
      c.evidence_recall += static_cast<double>(found.size()) / static_cast<double>(wanted.size());
    }
  }
  // Without scored queries the sums stay 0.0 instead of becoming 0/0.
  if (s.with_evidence > 0) {
    for (auto& c : s.cutoffs) {
      c.hit_rate /= static_cast<double>(s.with_evidence);
      c.evidence_recall /= static_cast<double>(s.with_evidence);
    }
  }
  if (!times.empty()) {
    double total = 0.0;
    for (double t : times) total += t;
    s.mean_ms = total / static_cast<double>(times.size());
    std::sort(times.begin(), times.end());
    // Needs the sorted times. Ten times give ceil(9.5) = 10, hence index 9, the largest; a single
    // time gives rank 1 and index 0.
    size_t rank = static_cast<size_t>(std::ceil(0.95 * static_cast<double>(times.size())));
    s.p95_ms = times[std::max<size_t>(rank, 1) - 1];
  }
  return s;
}

std::string format_summary(const Summary& s, const std::string& road) {
  std::string out = "memory_probe summary (" + road + "): " + std::to_string(s.with_evidence) +
                    " queries with evidence of " + std::to_string(s.queries) + "\n";
  char line[160];
  for (const auto& c : s.cutoffs) {
    std::snprintf(line, sizeof line, "  k=%-3zu hit rate %.3f  evidence recall %.3f\n", c.k, c.hit_rate,
                  c.evidence_recall);
    out += line;
  }
  std::snprintf(line, sizeof line, "  ms per query: mean %.2f  p95 %.2f\n", s.mean_ms, s.p95_ms);
  out += line;
  return out;
}

std::string format_profile(const vemora::recall::StageTimes& times) {
  using Ms = std::chrono::duration<double, std::milli>;
  // Summed in a pass of its own because each stage's share below needs the full total: 2 ms of 8
  // ms prints as 25.0 %.
  double total = 0.0;
  for (auto t : times.spent) total += Ms(t).count();
  char line[160];
  std::snprintf(line, sizeof line, "memory_probe profile: %zu recalls, %.2f ms in all, %.3f ms per recall\n",
                times.recalls, total, times.recalls ? total / static_cast<double>(times.recalls) : 0.0);
  std::string out = line;
  for (size_t i = 0; i < vemora::recall::kStageCount; ++i) {
    const double ms = Ms(times.spent[i]).count();
    const auto name = vemora::recall::stage_name(static_cast<vemora::recall::Stage>(i));
    // The name is passed with its length, so it need not end in a null character; names shorter
    // than ten characters are padded to keep the columns aligned.
    std::snprintf(line, sizeof line, "  %-10.*s %10.2f ms %6.1f %%\n", static_cast<int>(name.size()), name.data(), ms,
                  total > 0.0 ? 100.0 * ms / total : 0.0);
    out += line;
  }
  return out;
}

}  // namespace tolva::probe
