#include "office/markdown_table.h"

#include <algorithm>

#include "common/unicode.h"

namespace tolva::office {
namespace {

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

void append_line(std::string& out, const std::vector<std::string>& cells) {
  if (!out.empty()) out.push_back('\n');
  out += "| ";
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += " | ";
    out += cells[i];
  }
  out += " |";
}

std::vector<std::string> normalised_row(const Row& row, size_t width) {
  std::vector<std::string> cells;
  cells.reserve(width);
  for (size_t i = 0; i < width; ++i) cells.push_back(i < row.size() ? normalise_cell(row[i]) : std::string());
  return cells;
}

}  // namespace

std::string format_markdown_table(const Table& rows) {
  size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.size());
  if (width == 0) return "";
  std::string out;
  append_line(out, normalised_row(rows[0], width));
  append_line(out, std::vector<std::string>(width, "---"));
  for (size_t i = 1; i < rows.size(); ++i) append_line(out, normalised_row(rows[i], width));
  return out;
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
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return cells;
}

}  // namespace tolva::office
