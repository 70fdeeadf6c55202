// Strict decimal reading.
#include "vemora/lexicon/decimal.h"

#include <charconv>
#include <string>

#include "common/unicode.h"

namespace tolva::vemora::lex {

// Reads a whole text as a 64-bit number or gives nothing: an optional sign is taken off by hand,
// only_digits checks what is left, and std::from_chars converts and checks the range. Because the
// digit check comes first, a second sign, an inner space or an empty remainder never reaches the
// conversion.
bool only_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<int64_t> parse_signed_decimal(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (!only_digits(digits)) return std::nullopt;
  // Read with the sign so that the most negative value still fits.
  std::string signed_text(negative ? "-" : "");
  signed_text += digits;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), v);
  // Digits beyond 64 bits end here: "9223372036854775808" is out of range and gives nothing, while
  // "-9223372036854775808" is read.
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return v;
}

std::optional<uint64_t> parse_unsigned_option(std::string_view text) {
  std::string_view digits = uni::trim(text);
  // A minus is not taken off, so "-5" fails the digit check, while " +5 " gives 5.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (!only_digits(digits)) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

}  // namespace tolva::vemora::lex
