// The Excel workbook writer: a new .xlsx from a list of sheets of text cells. Numbers become
// numeric cells and everything else inline text, the first row of every sheet is bold, and a
// totals row with live SUM formulas can close a sheet. Stored with `atomic_write_bytes`, which
// keeps a copy of any file it replaces. Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "common/result.h"
#include "office/markdown_table.h"
#include "office/zip.h"

namespace tolva::office {

// The longest sheet name spreadsheet programs accept, in characters.
inline constexpr size_t kMaxSheetNameChars = 31;

struct SheetInput {
  std::string name;
  Table rows;                       // the first row is the header row
  std::vector<size_t> sum_columns;  // zero-based columns that get a SUM in a totals row
};

// JSON form: {"name", "rows", "sum_columns"} in that order; read also as an array of the three
// values, "sum_columns" optional.
nlohmann::ordered_json to_json(const SheetInput& sheet);
Result<std::vector<SheetInput>> sheet_inputs_from_json(const nlohmann::json& value);

// The requested name without the characters sheet names may not hold, cut to 31 characters and
// trimmed of white space and outer apostrophes; "Лист{position}" when nothing is left.
std::string sanitize_sheet_name(std::string_view name, size_t position);

// Whether a data cell text is written as a number, and the number when it is.
std::optional<double> numeric_cell_value(std::string_view text);

// The entry map of a complete workbook, with the number of rows written (totals rows not
// counted). An empty sheet list is refused.
struct XlsxPackage {
  EntryMap entries;
  size_t rows = 0;
};
Result<XlsxPackage> build_xlsx_package(const std::vector<SheetInput>& sheets);

// What writing a workbook did: the rows written (totals rows not counted), and the copy kept of
// the file it replaced.
struct XlsxWritten {
  size_t rows = 0;
  std::optional<std::filesystem::path> backup;
};

Result<XlsxWritten> write_xlsx_file(const std::filesystem::path& target, const std::vector<SheetInput>& sheets,
                                    const Clock& clock = system_clock());

}  // namespace tolva::office
