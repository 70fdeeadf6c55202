// Standard Base64 (RFC 4648 alphabet, "=" padding) with a lenient decoder: white space and "="
// are skipped anywhere, left-over bits are dropped. Pure functions.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace tolva {

std::string b64_encode(std::string_view bytes);

// Fails with "некорректные данные base64" on a character outside the alphabet and the skipped set.
Result<std::string> b64_decode(std::string_view text);

}  // namespace tolva
