// Where a persona's bot token lives: only in the key store, under "{persona}/telegram-bot-token";
// the older shared entry "telegram/bot-token" is still read but never written. The token is
// checked for its form before it is stored and appears in no error text. Safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tolva::telegram {

// The key store account of the persona's own token: "{persona}/telegram-bot-token".
std::string persona_token_account(std::string_view persona_id);

// The persona's token, else the shared one, else none; key store errors count as none.
std::optional<std::string> read_bot_token(const std::filesystem::path& root, std::string_view persona_id);

// Checks the form of a token, trimmed: "токен Telegram-бота пуст"; kBadTokenFormat when it has
// no ':', is shorter than 20 bytes or holds a character outside [0-9A-Za-z:_-].
Status check_bot_token(std::string_view token);

// Stores the trimmed token for the persona. Errors: those of check_bot_token; the key store's own
// error.
Status save_bot_token(const std::filesystem::path& root, std::string_view persona_id, std::string_view token);

// Whether two tokens belong to one bot: a token starts with its bot's id, up to the colon.
// Telegram numbers updates per bot, so only the same bot may go on from a stored offset.
bool same_bot(std::string_view a, std::string_view b);

}  // namespace tolva::telegram
