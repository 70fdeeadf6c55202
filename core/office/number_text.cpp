/*
 * Text becomes a double in two stages: a hand-written grammar check decides what is accepted, then
 * std::from_chars computes the value. The way back uses std::to_chars, so neither direction
 * depends on the locale. The digit count works on the raw text and does not check that it is a
 * number.
 */
#include "office/number_text.h"

#include <charconv>
#include <cmath>

namespace tolva::office {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_decimal_grammar(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  // One side of the point may be empty: "5." and ".5" pass, "." and "+" do not.
  if (int_digits + frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

}  // namespace

std::optional<double> parse_decimal_number(std::string_view text) {
  if (!is_decimal_grammar(text)) return std::nullopt;
  // std::from_chars takes a leading minus but no plus; the grammar has already refused "+-5".
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

bool has_more_digits_than_exact(std::string_view text) {
  size_t significant = 0;
  for (char c : text) {
    if (c == 'e' || c == 'E') break;
    if (!is_digit(c)) continue;
    // Only zeros before the first nonzero digit are skipped: "0.0120" counts 3.
    if (significant == 0 && c == '0') continue;
    if (++significant > kExactDigits) return true;
  }
  return false;
}

std::string shortest_decimal(double value) {
  // Fixed notation of the largest double needs 309 digits before the point.
  char buf[400];
  // With no precision given, to_chars picks the shortest digits that round-trip; 1e-3 gives
  // "0.001". Tiny values fit as well: 5e-324 takes 326 characters.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

std::string two_decimals(double value) {
  // Not printf: it writes the decimal sign of the program's locale.
  char buf[400];  // the widest double in fixed notation
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
  std::string out(buf, ec == std::errc() ? end : buf);
  // Compared after rounding, so -0.004 loses its sign while -0.006 stays "-0.01".
  if (out == "-0.00") out = "0.00";
  return out;
}

}  // namespace tolva::office
