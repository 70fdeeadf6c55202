/*
 * Table text is built line by line in one growing string, with a byte budget checked after each
 * piece is added. The widest row sets the width; the header, separator and data rows then pass
 * through the same line builder, whose false result ends the rendering with the text so far.
 * Splitting a line works separately, on views into the caller's text, and copies only the trimmed
 * cells.
 */
#include "office/markdown_table.h"

#include <algorithm>

#include "common/unicode.h"

namespace tolva::office {
namespace {

// A line break inside a cell would end the table row, so each CR or LF becomes a space; "a|b\r\nc"
// gives "a\|b", two spaces, then "c".
std::string normalise_cell(std::string_view cell) {
  std::string out;
  out.reserve(cell.size());
  for (char c : cell) {
    if (c == '|') {
      out += "\\|";
    } else if (c == '\r' || c == '\n') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return std::string(uni::trim(out));
}

// Appends one line of `width` cells (missing cells empty); false once the text has passed
// `max_bytes`.
template <class CellText>
bool append_line(std::string& out, size_t width, size_t max_bytes, CellText&& cell_text) {
  if (!out.empty()) out.push_back('\n');
  out += "| ";
  for (size_t i = 0; i < width; ++i) {
    if (i > 0) out += " | ";
    out += cell_text(i);
    if (out.size() > max_bytes) return false;
  }
  out += " |";
  return out.size() <= max_bytes;
}

bool append_row(std::string& out, const Row& row, size_t width, size_t max_bytes) {
  return append_line(out, width, max_bytes,
                     [&](size_t i) { return i < row.size() ? normalise_cell(row[i]) : std::string(); });
}

}  // namespace

std::string format_markdown_table(const Table& rows, size_t max_bytes) {
  size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.size());
  // Covers both no rows and only empty rows, so rows[0] below exists.
  if (width == 0) return "";
  std::string out;
  if (!append_row(out, rows[0], width, max_bytes)) return out;
  if (!append_line(out, width, max_bytes, [](size_t) { return std::string("---"); })) return out;
  for (size_t i = 1; i < rows.size(); ++i) {
    if (!append_row(out, rows[i], width, max_bytes)) break;
  }
  return out;
}

size_t markdown_row_bytes(const Row& row, size_t width) {
  const size_t cells = std::max(width, row.size());
  // Without this return, cells - 1 would wrap around for an empty row.
  if (cells == 0) return 0;
  // Three cells cost 5 + 3 * 2 = 11 bytes before their text.
  size_t bytes = 5 + 3 * (cells - 1);  // "| ", " | " between cells, " |" and the line break
  for (const auto& cell : row) bytes += cell.size();
  return bytes;
}

std::vector<std::string> split_md_table_row(std::string_view line) {
  std::string_view rest = uni::trim(line);
  if (rest.starts_with('|')) rest.remove_prefix(1);
  if (!rest.empty() && rest.ends_with('|')) rest.remove_suffix(1);
  std::vector<std::string> cells;
  size_t start = 0;
  for (;;) {
    size_t bar = rest.find('|', start);
    std::string_view slice = rest.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
    cells.emplace_back(uni::trim(slice));
    // Tested after the push, so the text behind the last bar counts too and an empty line still
    // yields one empty cell.
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return cells;
}

}  // namespace tolva::office
