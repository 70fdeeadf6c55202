// The lens of a query: whether it asks for a recommendation, about time or order, or for a total,
// told by fixed English and Russian phrases. A pure function, safe from any thread.
#pragma once

#include <string_view>

namespace tolva::vemora::sem {

struct LensIntent {
  bool preference = false;  // a recommendation, suggestion or personal taste
  bool temporal = false;    // when something happened, how long, in what order
  bool aggregate = false;   // a total, a count or a complete list

  bool operator==(const LensIntent&) const = default;
};

// Each flag is set when the lower-cased query contains one of its phrases (trailing spaces count).
LensIntent classify_lens_intent(std::string_view query);

}  // namespace tolva::vemora::sem
