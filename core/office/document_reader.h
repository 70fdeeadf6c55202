// Document reading for agents: one office file that the path gate accepts becomes text a model
// can read. Prose stays prose; every table (Word table, sheet, CSV/TSV file) becomes a Markdown
// table; the text is cut to a character limit. Reads only. Thread-safe; blocks while an outside
// converter runs (pdf, doc, rtf), at most kConverterTimeLimit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "office/markdown_table.h"

namespace tolva::office {

inline constexpr size_t kMinReadChars = 200;

struct DocumentReadResult {
  std::string path;    // the resolved path, absolute
  std::string format;  // the lower-cased extension that chose the reader
  std::string content;
  uint64_t chars_total = 0;  // characters of the extracted text before the cut
  bool truncated = false;
};

// Keys in the order "path", "format", "chars_total", "truncated", "content".
nlohmann::ordered_json to_json(const DocumentReadResult& result);

Result<DocumentReadResult> read_document(std::string_view path, uint64_t max_chars);

// The paragraphs and tables of a Word document. Reading stops once the text passes
// `text_budget` bytes (a table is cut there), so a few bytes of XML claiming a table of
// thousands of columns by thousands of rows cost what the caller keeps, not gigabytes.
Result<std::string> read_docx_bytes(std::string_view bytes, size_t text_budget = kUnboundedTableText);

}  // namespace tolva::office
