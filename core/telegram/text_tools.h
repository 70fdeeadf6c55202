// Text operations of the Telegram bridge: masking bot tokens in any text that leaves the bridge
// (error texts, log lines, stored statuses, the action journal) and cutting a reply into pieces
// that one sendMessage call accepts. Pure functions: no files, no state, safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::telegram {

inline constexpr std::string_view kTokenMarker = "[REDACTED_TG_TOKEN]";

// Replaces the configured token (when it is not blank) and then every token-shaped run by
// kTokenMarker. A token-shaped run is 6 to 12 ASCII digits that do not follow an ASCII letter or
// digit (the letters "bot" in any case are allowed directly before them when those letters start
// the text or follow a non-alphanumeric character), a colon, and 28 or more characters from
// [A-Za-z0-9_-], taken greedily.
std::string redact_bot_token(std::string_view text, std::string_view known_token);

// The reply cut into pieces of at most `max_chars` characters (Unicode scalar values; limits below
// 200 count as 200). Short texts stay whole; longer ones are packed line by line, and a line longer
// than the limit is cut into runs of exactly the limit. The text is trimmed first; blank text gives
// no piece.
std::vector<std::string> split_message_chunks(std::string_view text, size_t max_chars);

}  // namespace tolva::telegram
