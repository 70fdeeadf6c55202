// Issue-tracker keys in text (PROJ-1042, ЗАДАЧА-45, CVE-2024-12345), with look-alikes rejected:
// standards, encodings, algorithms, protocols, time zones and tool names (UTF-8, SHA-256, GMT-3)
// and fragments of hexadecimal identifiers. Pure functions; the compiled pattern is shared
// read-only by all threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::vemora::receipts {

// At most `limit` distinct keys in order of first occurrence, each as written.
std::vector<std::string> issue_keys(std::string_view text, size_t limit);
// True when the whole text is exactly one key.
bool is_issue_key(std::string_view text);

}  // namespace tolva::vemora::receipts
