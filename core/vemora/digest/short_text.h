// The shortened form of a text that digest lines quote: white space collapsed, cut at a number of
// characters with an ellipsis. A pure function.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolva::vemora::digest {

// The text's pieces between runs of Unicode white space joined by one space; when that has more
// than `max` characters, its first `max` characters followed by "…".
std::string short_text(std::string_view text, size_t max);

}  // namespace tolva::vemora::digest
