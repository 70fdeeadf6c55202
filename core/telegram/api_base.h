// Where the Telegram bridge may send its bot token, and what a token may hold: the Bot API base
// address (https, or plain http only to a loopback host by the program's one URL rule in
// common/url_check.h) and the characters of a token, which is spliced into every request path.
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace tolva::telegram {

// The public Bot API, used when no base is configured.
inline constexpr std::string_view kDefaultApiBase = "https://api.telegram.org";

inline constexpr std::string_view kBadTokenFormat =
    "токен Telegram-бота имеет неверный формат (ожидается <id>:<secret>)";

// The base trimmed and without trailing slashes (the default when nothing is left), or:
// "не указан хост Telegram API" for "https://" with a blank rest;
// "некорректный адрес Telegram API: {}" for another scheme, an unparsable https address, a user
// name, password, query or fragment in the address, or a token in it;
// "Telegram API для внешнего адреса должен использовать https:// (получено: {})" for plain http
// to a host that is not loopback. A token in the base is masked in the text quoted.
Result<std::string> validate_api_base(std::string_view raw);

// True when the token is not empty and holds only [0-9A-Za-z:_-].
bool has_token_characters(std::string_view token);

}  // namespace tolva::telegram
