// Text operations of the Telegram bridge: cutting a reply into pieces that one sendMessage call
// accepts. Bot tokens are masked by harness::redact_bot_token (harness/bot_token.h). Pure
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

}  // namespace tolva::telegram
