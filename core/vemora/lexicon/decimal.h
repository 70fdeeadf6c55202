// Strict decimal reading for the engine's options and the dates it reads from text: a number is
// the whole text or nothing, never a prefix. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolva::vemora::lex {

// True for a non-empty text of ASCII digits only.
bool only_digits(std::string_view text);
// The whole text as a signed decimal 64-bit integer: an optional "+" or "-", then digits only.
std::optional<int64_t> parse_signed_decimal(std::string_view text);
// The whole text as an unsigned number after trimming white space: an optional "+", digits only.
std::optional<uint64_t> parse_unsigned_option(std::string_view text);

}  // namespace tolva::vemora::lex
