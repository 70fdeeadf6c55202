// Numbers as the office writers and patchers read and write them: the strict decimal reader
// under the Russian amount reader, the shortest decimal that reads back as the same double
// (never in exponent form), amounts with two decimals, and the rule that keeps long digit runs
// such as account numbers as text. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::office {

// An unsigned decimal number as the document formats write counts and indexes: ASCII digits with
// one optional leading "+", nothing else; nothing when it does not fit N.
template <class N>
std::optional<N> parse_unsigned_decimal(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  N value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const N digit = static_cast<N>(c - '0');
    if (value > (std::numeric_limits<N>::max() - digit) / 10) return std::nullopt;
    value = static_cast<N>(value * 10 + digit);
  }
  return value;
}

// A double holds 15 significant decimal digits exactly; a number written with more would lose
// some of them in a spreadsheet.
inline constexpr size_t kExactDigits = 15;

// An optional sign, digits with an optional point, an optional exponent, nothing else; the
// value must be finite (inf, nan and overflowing values are refused).
std::optional<double> parse_decimal_number(std::string_view text);

// True when the text holds more than kExactDigits significant digits: digits before any
// exponent, leading zeros and every character that is not a digit not counted. Such a cell
// stays text, so a 20-digit account number keeps every digit.
bool has_more_digits_than_exact(std::string_view text);

// The fewest digits that read back as the same double, in plain decimal notation; whole values
// without a point, negative zero as "-0".
std::string shortest_decimal(double value);

// Exactly two decimals, a point, no grouping; a value that rounds to zero shows no minus sign.
std::string two_decimals(double value);

}  // namespace tolva::office
