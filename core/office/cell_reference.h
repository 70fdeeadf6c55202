// Spreadsheet cell references ("B7"): column letters to and from zero-based indexes, and the
// checked reading of a reference that an edit names, within the grid spreadsheet programs
// accept (columns A to XFD, rows 1 to 1048576). Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::office {

// The highest column a cell reference may name (XFD) and the highest row.
inline constexpr size_t kMaxColumnIndex = 16383;
inline constexpr uint64_t kMaxRowNumber = 1048576;

// Bijective base-26 letters: 0 is A, 25 is Z, 26 is AA, 702 is AAA.
std::string column_letters(size_t index);

// The column of a reference's leading letters (either case): "c7" -> 2. Nothing without
// leading letters or beyond XFD.
std::optional<size_t> leading_column_index(std::string_view reference);

struct CellReference {
  std::string text;  // letters and row number, as written into the "r" attribute ("A7")
  size_t column = 0;
  uint64_t row = 0;
};

// `cell` trimmed of white space: one or more letters A to Z of either case, then one or more
// digits, within the grid. Nothing otherwise.
std::optional<CellReference> parse_cell_reference(std::string_view cell);

}  // namespace tolva::office
