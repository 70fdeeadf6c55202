// Pipe-delimited Markdown tables: rendering rows of cell texts for summaries and previews, and
// cutting one table line into its cells. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::office {

using Row = std::vector<std::string>;
using Table = std::vector<Row>;

inline constexpr size_t kUnboundedTableText = SIZE_MAX;

// Header line, "---" separator line, data lines; every line as wide as the widest row. Writing
// stops once the text passes `max_bytes` (the cell that passed it is the last one written), so
// a narrow file that pads into a huge table costs no more than the text that is kept.
std::string format_markdown_table(const Table& rows, size_t max_bytes = kUnboundedTableText);

// The bytes a row adds to a table `width` cells wide, its line break included (cells as written,
// before escaping): what a reader counts to stop once a table's text would pass its budget.
size_t markdown_row_bytes(const Row& row, size_t width);

// The trimmed cells of one line, outer bars dropped; at least one cell.
std::vector<std::string> split_md_table_row(std::string_view line);

}  // namespace tolva::office
