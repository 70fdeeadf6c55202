// The records that cross the memory engine's boundary and the one interface, MemoryEngine, through
// which the rest of the system recalls memory. Plain values: copy and move them freely. An
// implementation is used by one thread at a time (see vemora/engine.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolva::vemora {

// One turn, or one text, to store. `kind` is "say", "question", "note", "tool_call" or
// "tool_result"; any other kind is stored as "note". Absent optionals are stored as NULL.
struct RawTurn {
  std::string source_ref;
  std::string channel;
  std::string kind;
  std::optional<std::string> author_role;
  std::optional<std::string> author_id;
  std::optional<std::string> peer;
  std::optional<std::string> session_ref;
  std::optional<std::string> parent_ref;
  std::optional<std::string> at;
  std::string text;
};

// One recall request. `now` is normally the current UTC time "%Y-%m-%dT%H:%M:%SZ"; a `limit` of 0
// means 12 hits.
struct RecallQuery {
  std::string text;
  std::optional<std::string> now;
  std::vector<int64_t> ids;
  std::optional<std::string> peer;
  size_t limit = 0;
  bool skip_kernel = false;
};

// The columns of one stored node that every record of a recalled node carries: the hit below, and
// inside the engine the recent road's row and the ranked road's candidate.
struct NodeRow {
  int64_t id = 0;
  std::string uid;
  std::string at_utc;
  std::string kind;
  std::optional<std::string> peer;
  std::string source_kind;
  std::string source_ref;
  std::string series;
  std::optional<std::string> due_at;
  std::optional<std::string> author_role;
  std::string origin_tier;
  std::string text;
};

// One recalled node with the lanes that admitted it; `text` is its display text, cut for a prompt.
struct Hit : NodeRow {
  std::vector<std::string> tags;
  double score = 0.0;
};

// The answer to one recall: mode "recent", "plain" (nothing found) or "past" (ranked hits).
struct RecallPacket {
  std::string mode;
  std::vector<Hit> hits;
};

class MemoryEngine {
 public:
  virtual ~MemoryEngine() = default;
  // Never fails: a failing stage contributes nothing and the request goes on.
  virtual RecallPacket recall(const RecallQuery& query) = 0;
};

}  // namespace tolva::vemora
