// Whether a sidecar row still points at live memory: the node it was made from is the same live
// head node, visible at the search's time cut-off, and a claim's supporting words occur in it.
// Also the cut of ungrounded causal clauses off a claim's fact. Reads the caller's connections on
// the caller's thread; the text functions are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vemora/db/conn.h"
#include "vemora/services/recall_services.h"

namespace tolva::vemora::sem {

// What the searches read of a main-database node.
struct NodeState {
  std::string uid;
  std::string at_utc;
  std::string origin_tier;
  std::string text;
  bool erased = false;
  bool superseded = false;
};

// The node with that id; absent when there is none or its row cannot be read.
std::optional<NodeState> node_state(Conn& main, int64_t id);

// A live head node, not redacted, not erased, superseded only when `historical`, and dated before
// the cut-off (an undated node always is).
bool visible(const NodeState& node, const std::optional<std::string>& as_of, bool historical);

// A row made from a node with `origin_uid` ("" when not recorded) still points at that node: its
// id was not reused for another one.
inline bool same_node(std::string_view origin_uid, const NodeState& node) {
  return origin_uid.empty() || origin_uid == node.uid;
}

// Whether the claim may be returned: usable, current unless `historical`, not excluded, its node
// visible and the same, and its evidence span found in the node's text (after the text of its
// context node when it has one).
bool verify_claim_pointer(Conn& main, const SemClaimRecord& claim, const std::optional<std::string>& as_of,
                          bool historical, const IdSet* exclude);

// Lower-cased, split at white space and joined with single spaces.
std::string norm_ws(std::string_view text);
// The runs of letters and numbers of the text, in order.
std::vector<std::string> norm_alnum_words(std::string_view text);

// Whether the span occurs in the text: as normalised text, without its outer punctuation, as a run
// of words, or (spans of more than 3 words) with at least 85 % of its words in order.
bool span_matches_text(std::string_view text, std::string_view span);

// The text cut before its first causal clause ("because", "потому что", ...) unless the source
// grounds causality itself; trimmed either way.
std::string sanitize_ungrounded_causality(std::string_view text, std::string_view source);

}  // namespace tolva::vemora::sem
