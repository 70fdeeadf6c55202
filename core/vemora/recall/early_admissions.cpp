// Kernel and semantic-card admissions.
#include "vemora/recall/early_admissions.h"

namespace tolva::vemora::recall {

// Offers a few strong candidates from the pool to the admission step, which has the final say on
// each. Both functions count attempts rather than successes, so a refused candidate is not
// replaced by the next one.
void admit_kernel_nodes(const Candidates& pool, const std::vector<int64_t>& ranked, bool skip_kernel,
                        Admission& admission) {
  if (skip_kernel) return;
  int offered = 0;
  for (int64_t id : ranked) {
    if (offered == 2) break;
    auto it = pool.find(id);
    if (it == pool.end()) continue;
    const N& c = it->second;
    if (!c.kernel || !(c.score > 0.0) || c.origin_tier == "arm") continue;
    admission.admit_candidate(c, "kernel", admission.default_series_quota());
    ++offered;
  }
}

void admit_card_nodes(const Candidates& pool, const std::vector<SemMatch>& cards, bool name_hit,
                      const RecallOptions& options, Admission& admission) {
  if (options.sem_lens || name_hit) return;
  int considered = 0;
  for (const auto& card : cards) {
    if (!card.card) continue;
    // The count rises before the pool and seen tests, so a flagged card that fails them still uses
    // one of the two tries.
    if (considered++ == 2) break;
    if (admission.output().size() >= options.k) break;
    auto it = pool.find(card.node_id);
    if (it == pool.end() || admission.seen().contains(card.node_id)) continue;
    admission.admit_candidate(it->second, "sem", admission.default_series_quota());
  }
}

}  // namespace tolva::vemora::recall
