// Pipe-delimited Markdown tables: rendering rows of cell texts for summaries and previews, and
// cutting one table line into its cells. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolva::office {

using Row = std::vector<std::string>;
using Table = std::vector<Row>;

// Header line, "---" separator line, data lines; every line as wide as the widest row.
std::string format_markdown_table(const Table& rows);

// The trimmed cells of one line, outer bars dropped; at least one cell.
std::vector<std::string> split_md_table_row(std::string_view line);

}  // namespace tolva::office
