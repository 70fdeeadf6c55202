// The two short stages that reserve early places in the hit list after event recall: the best
// kernel nodes (tag "kernel") and the nodes behind the best flagged semantic cards (tag "sem").
// Both admit through the admission step, which applies every exclusion and the diversity gate.
// One recall call's values; caller's thread.
#pragma once

#include <vector>

#include "vemora/recall/admission.h"

namespace tolva::vemora::recall {

// The first two positive kernel candidates of the ranked pool that are not of the "arm" tier;
// nothing when the query suppresses kernel nodes.
void admit_kernel_nodes(const Candidates& pool, const std::vector<int64_t>& ranked, bool skip_kernel,
                        Admission& admission);

// The first two flagged cards, while the output holds fewer than k; nothing with VEMO_SEM_LENS on
// or when the question named a distinctive file.
void admit_card_nodes(const Candidates& pool, const std::vector<SemMatch>& cards, bool name_hit,
                      const RecallOptions& options, Admission& admission);

}  // namespace tolva::vemora::recall
