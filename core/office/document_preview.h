// The read-only preview the window shows for an office file: the blocks of a Word document
// (headings and paragraphs numbered as patch edits name them, tables), the sheets of a workbook
// with dates shown as dates and each cell's formula, the rows of a delimited file, or the text of
// a PDF or text file. Previews are bounded: more rows, columns or cells than kMaxPreviewCells
// allows are refused with kPreviewTooLarge. Reads only; stateless, safe from any thread; blocks
// while it reads and, for PDF files, while the outside converter runs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "office/markdown_table.h"
#include "office/table_readers.h"

namespace tolva::office {

inline constexpr const char* kPreviewTooLarge = "документ слишком велик для просмотра";
// Cells a preview may show (as many as a table read may hold), counted after rows are padded to
// a common width; a row may be at most kMaxColumnIndex + 1 cells wide.
inline constexpr uint64_t kMaxPreviewCells = kMaxTableCells;

struct DocxBlockPreview {
  std::string kind;                    // "heading", "paragraph" or "table"
  std::optional<uint64_t> index;       // headings and paragraphs: the body paragraph's index
  std::optional<unsigned> level;       // headings: 1, 2 or 3
  std::string text;                    // trimmed; empty for tables
  Table rows;                          // tables: the cell texts of each row
};

struct XlsxSheetPreview {
  std::string name;
  Table rows;                                  // workbooks: every row as wide as the widest
  std::map<std::string, std::string> formulas;  // cell reference to "=…"
};

struct DocumentPreview {
  std::string path;    // as the path gate gave it
  std::string format;  // the lower-cased extension that chose the reader
  bool editable = false;
  std::vector<DocxBlockPreview> docx_blocks;
  std::vector<XlsxSheetPreview> sheets;
  std::string text;
};

// Compact records: "path", "format", "editable", then "docx_blocks", "sheets" and "text" each
// only when not empty; a block's "index" and "level" only when present and its "rows" only when
// not empty; a sheet's "formulas" only when not empty.
nlohmann::ordered_json to_json(const DocumentPreview& preview);

Result<DocumentPreview> preview_document(std::string_view path);
Result<std::vector<DocxBlockPreview>> preview_docx_bytes(std::string_view bytes);
Result<std::vector<XlsxSheetPreview>> preview_xlsx_bytes(std::string_view bytes);

// A spreadsheet date serial of the 1900 date system as "%Y-%m-%d", with " HH:MM" when it holds
// more than a ten-thousandth of a day; nothing below 1, above 2958465 (9999-12-31) or not finite.
std::optional<std::string> excel_serial_to_date(double serial);

}  // namespace tolva::office
