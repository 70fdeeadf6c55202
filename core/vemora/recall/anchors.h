// Two anchors of a comparison question («сравни X и Y», "between X and Y", "X vs Y", two task
// codes): one stem list per side, and up to 8 full-text candidate ids per side that join the
// candidate pool. The anchors later reserve result slots for each side. Caller's connection and
// thread; nothing survives a call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vemora/db/conn.h"

namespace tolva::vemora::recall {

struct TwoAnchors {
  std::vector<std::string> a;  // never empty
  std::vector<std::string> b;  // never empty
};

// The two sides' stem lists, without the stems both share; absent when the question is no
// comparison of two things or a side has nothing of its own.
std::optional<TwoAnchors> split_two_anchor_stems(std::string_view question);

struct AnchorLane {
  std::optional<TwoAnchors> anchors;
  std::vector<int64_t> ids;  // at most 8 per anchor, anchor A's first, no repeats
};

// Nothing unless `enabled` (VEMO_TWO_ANCHOR) holds and k is at least 3.
AnchorLane two_anchor_lane(Conn& conn, std::string_view question, size_t k, bool enabled, bool historical);

}  // namespace tolva::vemora::recall
