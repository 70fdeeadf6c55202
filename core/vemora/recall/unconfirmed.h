// The unconfirmed echo check of one ranked recall: older head nodes that only repeat what a tool
// returned without the user confirming it, or that point at a document since erased or redacted,
// lose the slow-decay floor of recency scoring. Runs only while a recency half-life is set; reads
// at most 32 candidates. Caller's connection and thread.
#pragma once

#include <cstdint>
#include <vector>

#include "vemora/recall/candidate.h"
#include "vemora/recall/options.h"

namespace tolva::vemora::recall {

IdSet unconfirmed_echoes(Conn& conn, const Candidates& pool, const std::vector<int64_t>& ranked, const IdSet& erased,
                         int64_t today_key, bool halflife_set);

}  // namespace tolva::vemora::recall
