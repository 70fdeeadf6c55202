// Standard Base64 (RFC 4648 alphabet, "=" padding) with a lenient decoder (white space and "="
// skipped anywhere, left-over bits dropped) and a strict one for data that must be exactly
// Base64. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tolva {

std::string b64_encode(std::string_view bytes);

// Fails with "некорректные данные base64" on a character outside the alphabet and the skipped set.
Result<std::string> b64_decode(std::string_view text);

// Only groups of four alphabet characters, the last one padded with "=" where the length needs
// it, no white space and no bits left over; none otherwise.
std::optional<std::string> b64_decode_strict(std::string_view text);

}  // namespace tolva
