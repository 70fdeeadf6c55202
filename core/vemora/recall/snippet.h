// Focused snippets: a window of at most `max_chars` characters cut from a long text so that it
// covers as many different query terms as it can, with "…" marking each cut end. Pure; safe from
// any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolva::vemora::recall {

std::string focused_snippet(std::string_view text, size_t max_chars, const std::vector<std::string>& terms);

}  // namespace tolva::vemora::recall
