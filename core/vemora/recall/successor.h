// Conversation successors of one ranked recall: for each of the first four hits, the turn that
// the link graph names as its next one (a NEXT link before a session_fork link, then the lowest
// target id; a NEXT link into another session gives way to the hit's session_fork) joins the hits
// while fewer than k are chosen. One recall call's step on the caller's connection and thread.
#pragma once

#include <cstdint>
#include <optional>

#include "vemora/recall/admission.h"
#include "vemora/recall/candidate.h"
#include "vemora/recall/options.h"

namespace tolva::vemora::recall {

// A copy of the pool's candidate, else the node loaded from the database; absent when it does not
// load. The late stages admit nodes that the text lanes never put into the pool.
std::optional<N> pool_copy_or_load(Conn& conn, const Candidates& pool, int64_t id);

// The next node after the node in the link graph; absent when it has none or the lookup fails.
std::optional<int64_t> successor_of(Conn& conn, int64_t node_id);

// The turn that continues the hit's conversation: its link successor when that lies in the hit's
// session, else the target of its session_fork link; absent when neither exists or loads.
std::optional<N> conversation_successor(Conn& conn, const Candidates& pool, const N& hit);

// Offers the successors under the tag "edge:next", with the series quota k when VEMO_FILL_BUDGET
// is on and 2 otherwise.
void successor_stage(Conn& conn, const RecallOptions& options, const Candidates& pool, Admission& admission);

}  // namespace tolva::vemora::recall
