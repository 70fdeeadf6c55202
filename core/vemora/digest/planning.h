// Digest planning: reads the main database's eligible conversation nodes written before a cutoff,
// marks promises, decisions and kernel nodes, groups them by session and topic and builds one
// digest per group. Writes nothing; runs on the caller's connection and thread and opens the
// semantic sidecar only while it reads the cards.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "vemora/db/conn.h"
#include "vemora/digest/digest_plan.h"

namespace tolva::vemora::digest {

// The nodes a digest may take, over `n` (nodes) with `m` (node_marks) inside.
extern const std::string_view kDigestFilter;

// The group key: the session, "#" and the topic number, or the session and "#*" without a topic
// (a negative number).
std::string group_key(std::string_view session_ref, int64_t topic_no);

// The digests of every group below the cutoff, in byte order of their keys; with `only_sessions`
// only the groups of those sessions, with `only_gkeys` only the groups of those keys. The error
// is SQLite's text when reading the nodes or their events fails; no partial list comes with it.
Result<std::vector<DigestPlan>> plan_scoped(Conn& main, std::string_view cutoff, const TextSet* only_sessions,
                                            const TextSet* only_gkeys);

// Whether every source of the plans is still a node a digest may take. A writer that planned
// before it held the pack asks this once it does: another writer may have forgotten one of those
// nodes meanwhile. False also when the memory cannot be read.
bool sources_still_eligible(Conn& main, const std::vector<DigestPlan>& plans);

}  // namespace tolva::vemora::digest
