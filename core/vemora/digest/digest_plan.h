// The records that pass between digest planning, group building and the pack writer: one member
// of a group, one planned digest, and the semantic cards of the group's nodes. Plain values,
// copied freely, owned by whoever holds them.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace tolva::vemora::digest {

// Group keys, session texts and other text sets, in byte order.
using TextSet = std::set<std::string>;

// What planning found a node to be; a node carries at most one mark, promise before decision
// before kernel.
enum class Mark { none, promise, decision, kernel };

// One node of a group, in the group's order (by time, then id).
struct Member {
  std::string at_utc;
  std::string text;
  std::string thash;
  int64_t id = 0;
  int64_t seg_no = -1;  // -1 when the node has no topic row
  Mark mark = Mark::none;
};

// The texts of a node's card in the semantic sidecar.
struct SemCard {
  std::string role;
  std::string kind;
  std::string fact;
};
using SemCardMap = std::unordered_map<int64_t, SemCard>;

struct DigestSource {
  int64_t node_id = 0;
  std::string role;  // "decision", "promise", "reason" or "member"
  bool operator==(const DigestSource&) const = default;
};

// An item a digest stands in for: a node, its card ("sem") or its event.
struct DecayEntry {
  std::string layer;  // "node", "sem" or "event"
  int64_t ref_id = 0;
  std::string reason;
  auto operator<=>(const DecayEntry&) const = default;
};

// One planned digest; its group key is its identity from one planning run to the next.
struct DigestPlan {
  std::string gkey;
  std::string session_ref;
  std::string first_at;  // "" for a group without members
  std::string last_at;
  std::string text;
  std::vector<DigestSource> sources;  // every member, in member order
  std::vector<DecayEntry> decay;      // sorted
  std::string src_hash;               // SHA-256 over the content, 64 lower-case hex digits
  int64_t topic_no = -1;              // -1 for a group without a topic
  int64_t anchor_id = 0;
};

}  // namespace tolva::vemora::digest
