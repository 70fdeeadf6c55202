// Group building: one group's members become one planned digest — the reasons given for its
// decisions and promises, the members it drops, the items it stands in for, its Russian text, its
// sources, its anchor and the hash of all of it. Reads node_events on the caller's connection;
// keeps no state between calls.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "vemora/db/conn.h"
#include "vemora/digest/digest_plan.h"

namespace tolva::vemora::digest {

struct GroupInput {
  std::string_view gkey;
  std::string_view session_ref;
  int64_t topic_no = -1;
  const std::vector<Member>& members;
  const SemCardMap& cards;
  bool events_table = false;  // whether node_events exists
};

// The digest of the group; the error is SQLite's text when reading node_events fails.
Result<DigestPlan> build_group(Conn& main, const GroupInput& group);

// The text the pack's full-text table indexes for a digest: the text, a space and its stems.
std::string search_text(std::string_view text);

}  // namespace tolva::vemora::digest
