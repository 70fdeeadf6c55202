/*
 * Converts column letters to and from zero-based indexes and parses cell references. Parsing takes
 * the column from the leading letters and the row from the rest, then rebuilds the text from both
 * numbers.
 */
#include "office/cell_reference.h"

#include <algorithm>

#include "common/unicode.h"

namespace tolva::office {
namespace {

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_upper_letter(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

std::string column_letters(size_t index) {
  std::string letters;
  for (;;) {
    letters.push_back(static_cast<char>('A' + index % 26));
    if (index < 26) break;
    // Less one because no letter stands for zero: 28 gives C, then 28 / 26 - 1 = 0 gives A,
    // reversed to AC.
    index = index / 26 - 1;
  }
  std::reverse(letters.begin(), letters.end());
  return letters;
}

std::optional<size_t> leading_column_index(std::string_view reference) {
  size_t value = 0;
  size_t letters = 0;
  for (char c : reference) {
    const char upper = ascii_upper(c);
    if (!is_upper_letter(upper)) break;
    value = value * 26 + static_cast<size_t>(upper - 'A' + 1);
    ++letters;
    // The value is one-based here, so XFD is 16384 and passes; testing after each letter stops a
    // long run before it overflows.
    if (value > kMaxColumnIndex + 1) return std::nullopt;
  }
  if (letters == 0) return std::nullopt;
  return value - 1;
}

std::optional<CellReference> parse_cell_reference(std::string_view cell) {
  const std::string_view text = uni::trim(cell);
  size_t letters = 0;
  while (letters < text.size() && is_upper_letter(ascii_upper(text[letters]))) ++letters;
  if (letters == 0 || letters == text.size()) return std::nullopt;
  auto column = leading_column_index(text);
  if (!column) return std::nullopt;
  CellReference ref;
  ref.column = *column;
  for (char c : text.substr(letters)) {
    if (c < '0' || c > '9') return std::nullopt;
    ref.row = ref.row * 10 + static_cast<uint64_t>(c - '0');
    // Tested per digit so a long number cannot wrap back into the grid; leading zeros pass.
    if (ref.row > kMaxRowNumber) return std::nullopt;
  }
  if (ref.row == 0) return std::nullopt;
  // Written as letters and the plain row number, so "a07" names the same cell as "A7".
  ref.text = column_letters(ref.column) + std::to_string(ref.row);
  return ref;
}

}  // namespace tolva::office
