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

Result<std::vector<SheetData>> read_xlsx_bytes(std::string_view bytes);
std::vector<std::string> parse_xlsx_shared_strings(std::string_view part);

// The (name, part path) list of a workbook's sheets, from workbook.xml and its relationships,
// or every xl/worksheets/*.xml part when those name none.
struct SheetTarget {
  std::string name;
  std::string part;
};
std::vector<SheetTarget> resolve_xlsx_sheet_targets(const std::map<std::string, std::string>& entries);

Table read_delimited_bytes(std::string_view bytes);
std::string decode_utf8_or_cp1251(std::string_view bytes);

Result<Table> load_table_from_path(std::string_view path);

std::optional<double> parse_ru_number(std::string_view text);

size_t detect_col_index(const std::vector<std::string>& headers, const std::vector<std::string>& keys,
                        size_t fallback);

}  // namespace tolva::office
