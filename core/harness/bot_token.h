// Masking Telegram bot tokens in any text that leaves the program (error texts, log lines, stored
// statuses, the action journal); secret masking and the Telegram bridge both use it. A pure
// function: no files, no state, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tolva::harness {

inline constexpr std::string_view kBotTokenMarker = "[REDACTED_TG_TOKEN]";

// Replaces the configured token (when it is not blank) and then every token-shaped run by
// kBotTokenMarker. A token-shaped run is 6 to 12 ASCII digits that do not follow an ASCII letter
// or digit (the letters "bot" in any case are allowed directly before them when those letters
// start the text or follow a non-alphanumeric character), a colon, and 28 or more characters from
// [A-Za-z0-9_-], taken greedily.
std::string redact_bot_token(std::string_view text, std::string_view known_token);

}  // namespace tolva::harness
