// The records of document patching: the edits callers hand in (`DocxEdit` for Word paragraphs,
// `XlsxCellEdit` for Excel cells), what a byte-level patcher gives back, and the result of a
// patched file. Plain values with their JSON forms; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_reader.h"
#include "common/result.h"

namespace tolva::office {

// Decided in this order: `append` true; a `paragraph_index`; a non-empty `find`; else nothing.
struct DocxEdit {
  std::optional<uint64_t> paragraph_index;
  std::optional<std::string> find;
  std::string replace;  // the new text, the replacement for `find`, or the appended paragraph
  std::optional<bool> append;
};

struct XlsxCellEdit {
  std::optional<std::string> sheet;  // absent or blank: the first sheet
  std::string cell;                  // "B7", case and surrounding white space ignored
  std::string value;                 // "=…" a formula, a number when it reads as one, else text
};

// The new package and the number of edits applied.
struct PatchedPackage {
  std::string bytes;
  uint64_t applied = 0;
};

struct DocumentPatchResult {
  bool ok = true;
  std::string path;         // the document as the path gate gave it
  std::string backup_path;  // the copy kept before the document was replaced
  uint64_t applied = 0;
};

// JSON forms: every key written, absent optional values as null; read with keys in any order,
// unknown keys ignored, or as an array of the values in field order.
nlohmann::ordered_json to_json(const DocxEdit& edit);
nlohmann::ordered_json to_json(const XlsxCellEdit& edit);
nlohmann::ordered_json to_json(const DocumentPatchResult& result);
Result<std::vector<DocxEdit>> docx_edits_from_json(const nlohmann::json& value);
Result<std::vector<XlsxCellEdit>> xlsx_cell_edits_from_json(const nlohmann::json& value);

// The same from a parsed tree, where every key is kept as written: an edit that names a key twice
// is refused.
Result<std::vector<DocxEdit>> docx_edits_from_node(const jsonio::Node& node);
Result<std::vector<XlsxCellEdit>> xlsx_cell_edits_from_node(const jsonio::Node& node);

}  // namespace tolva::office
