// Hit output of one ranked recall: turns the selected candidates into the packet's hits, each with
// a display text sized for a prompt (a focused snippet, the digest that covers the node followed by
// the node's own words, or the node text behind a short statement of its meaning), superseded nodes of
// historical mode labelled with their validity. Runs on the caller's connection and thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vemo_api/memory_engine.h"
#include "vemora/recall/candidate.h"

namespace tolva::vemora::recall {

struct HitOutputInputs {
  bool historical = false;
  std::optional<size_t> snippet_width;  // VEMO_SNIPPET_CHARS
  bool sem_lens = false;                // VEMO_SEM_LENS: no meaning prefix under a snippet width
  const std::unordered_map<int64_t, std::string>* digest_texts = nullptr;
  const std::unordered_map<int64_t, std::string>* semantic_texts = nullptr;
  const std::vector<std::string>* focus_terms = nullptr;
};

// True when the candidate's tag list holds the tag.
bool has_tag(const N& candidate, std::string_view tag);

// The validity label of a superseded node recalled in historical mode (ends with one blank).
std::string historical_label(Conn& conn, const N& candidate);

// The display text of one candidate, label included.
std::string display_text(Conn& conn, const N& candidate, const HitOutputInputs& in);

// One hit per candidate in order; mode "past" with hits, "plain" without.
RecallPacket hit_packet(Conn& conn, const std::vector<N>& selected, const HitOutputInputs& in);

}  // namespace tolva::vemora::recall
