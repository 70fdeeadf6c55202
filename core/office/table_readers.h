// Readers that turn spreadsheets into plain tables of cell texts: Excel workbooks (.xlsx),
// delimited text (.csv, .tsv, .txt), the UTF-8 / Windows-1251 text decision, the Russian-style
// amount reader and the header matcher. All are pure functions over bytes in memory except
// `load_table_from_path`, which resolves and reads a file. Safe from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "office/cell_reference.h"
#include "office/markdown_table.h"

namespace tolva::office {

struct SheetData {
  std::string name;
  Table rows;  // no row consists of empty texts only
};

// Places a table read may hold: a row's cells up to its last one count, empty ones included.
inline constexpr size_t kMaxTableCells = 1'000'000;

// Bytes of cell text a table read may hold, as much as a workbook's archive may hold unpacked.
// A workbook's shared string stands in every cell that names it, so a few kilobytes naming one
// long string from thousands of cells would otherwise claim gigabytes.
inline constexpr size_t kMaxTableTextBytes = size_t{128} << 20;

// What one table read may take. A row wider than max_columns, or a table (a workbook: all its
// sheets) of more than max_cells, is refused with a text that names the limit; once the rows'
// Markdown text (markdown_row_bytes) passes text_budget, reading stops and the rows so far stand.
// So memory and time follow the text kept, never the width that a few bytes can claim.
struct TableLimits {
  size_t max_columns = kMaxColumnIndex + 1;
  size_t max_cells = kMaxTableCells;
  size_t text_budget = kUnboundedTableText;
};

// Counts the rows of one read against its limits; a reader asks before it grows a row and
// hands each finished row over.
class TableMeter {
 public:
  explicit TableMeter(const TableLimits& limits) : limits_(limits) {}
  // The refusal once a row has more than max_columns places.
  Status check_width(size_t cells) const;
  // Counts a finished row. True while reading may go on, false once the text budget is spent
  // (the row is still kept); the refusal when the table passes max_cells.
  Result<bool> take(const Row& row);
  // Counts a cell text as it is placed, before its row is finished: false once the texts placed
  // pass the text budget (the row read so far is kept and reading stops), the refusal once they
  // pass kMaxTableTextBytes.
  Result<bool> take_cell_text(size_t bytes);

 private:
  TableLimits limits_;
  size_t cells_ = 0;
  size_t width_ = 0;
  size_t text_ = 0;
  size_t placed_ = 0;
};

Result<std::vector<SheetData>> read_xlsx_bytes(std::string_view bytes, const TableLimits& limits = {});
std::vector<std::string> parse_xlsx_shared_strings(std::string_view part);

// The (name, part path) list of a workbook's sheets, from workbook.xml and its relationships,
// or every xl/worksheets/*.xml part when those name none.
struct SheetTarget {
  std::string name;
  std::string part;
};
std::vector<SheetTarget> resolve_xlsx_sheet_targets(const std::map<std::string, std::string>& entries);

Result<Table> read_delimited_bytes(std::string_view bytes, const TableLimits& limits = {});
std::string decode_utf8_or_cp1251(std::string_view bytes);

Result<Table> load_table_from_path(std::string_view path);

std::optional<double> parse_ru_number(std::string_view text);

size_t detect_col_index(const std::vector<std::string>& headers, const std::vector<std::string>& keys,
                        size_t fallback);

}  // namespace tolva::office
