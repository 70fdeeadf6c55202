// Text operations of the Telegram bridge: cutting a reply into pieces that one sendMessage call
// accepts, counted in characters and, as Telegram counts them, in UTF-16 code units. Bot tokens are masked by harness::redact_bot_token (harness/bot_token.h). Pure
// functions: no files, no state, safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::telegram {

// The reply cut into pieces of at most `max_chars` characters (Unicode scalar values; limits below
// 200 count as 200). Short texts stay whole; longer ones are packed line by line, and a line longer
// than the limit is cut into runs of exactly the limit. The text is trimmed first; blank text gives
// no piece.
std::vector<std::string> split_message_chunks(std::string_view text, size_t max_chars);

// Number of UTF-16 code units of the text (characters above U+FFFF count two).
size_t utf16_length(std::string_view text);

// The text cut into consecutive runs of at most `max_units` UTF-16 code units (at least 2),
// always between characters, so a surrogate pair is never split; a text within the limit stays
// whole, an empty one gives no run.
std::vector<std::string> cut_to_utf16_units(std::string_view text, size_t max_units);

// The text whole when it has at most `max_units` UTF-16 code units (at least 2), else its longest
// start, cut between characters, that leaves room for a closing "…", so the cut shows.
std::string shorten_to_utf16_units(std::string_view text, size_t max_units);

}  // namespace tolva::telegram
