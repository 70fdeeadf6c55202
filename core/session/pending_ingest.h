// The second half of a turn: storing its question and answer in the persona's memory once the
// answer has been shown. The taint of the turn is recorded against the records first, then the
// records are stored and filed under the tab the turn ran on. Works on a session its caller holds
// exclusively, on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "session/session.h"
#include "vemo_api/memory_engine.h"

namespace tolva::session {

// The newest node ids a session keeps for its current tab.
inline constexpr size_t kRecentNodeIds = 24;

// What a turn leaves for the memory: its question and answer records (none from a memory-only
// model), the tab they belong to, and the tab's unfiled copy of the turn that filing replaces.
struct PendingIngest {
  std::string question;
  std::vector<vemora::RawTurn> turns;
  std::string session_ref;
  int64_t topic_no = 1;
  std::optional<int64_t> shown_turn;
};

// Stores the records; the number of nodes stored (0 without records). The turn's taint is always
// cleared. Fails with the taint ledger's text (nothing stored) or "ingest: {error}", both also
// journalled as "error"; fewer than 2 nodes stored is journalled but succeeds.
Result<size_t> commit_pending_ingest(Session& session, PendingIngest pending);

}  // namespace tolva::session
