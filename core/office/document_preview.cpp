// Reader choice by extension and the preview's JSON form. Every file is opened once through the
// office reader (file_read.h), so a pipe or device under an office name is refused, not waited on.
#include "office/document_preview.h"

#include <algorithm>
#include <array>

#include "common/unicode.h"
#include "office/file_read.h"
#include "office/pdf_text.h"
#include "office/safe_path.h"
#include "office/table_readers.h"

namespace tolva::office {
namespace {

using nlohmann::ordered_json;

constexpr std::array<std::string_view, 6> kTextFormats = {"md", "txt", "yml", "log", "json", "yaml"};

ordered_json rows_json(const Table& rows) {
  ordered_json out = ordered_json::array();
  for (const Row& row : rows) out.push_back(row);
  return out;
}

ordered_json to_json(const DocxBlockPreview& block) {
  ordered_json out = ordered_json::object();
  out["kind"] = block.kind;
  if (block.index) out["index"] = *block.index;
  if (block.level) out["level"] = *block.level;
  out["text"] = block.text;
  if (!block.rows.empty()) out["rows"] = rows_json(block.rows);
  return out;
}

ordered_json to_json(const XlsxSheetPreview& sheet) {
  ordered_json out = ordered_json::object();
  out["name"] = sheet.name;
  out["rows"] = rows_json(sheet.rows);
  // Built from the sorted map in one pass: ordered_json's operator[] searches its keys one by one,
  // so filling it key by key is quadratic and stalls a workbook with a column of formulas.
  if (!sheet.formulas.empty()) out["formulas"] = ordered_json(sheet.formulas);
  return out;
}

Result<DocumentPreview> preview_delimited(DocumentPreview preview, std::string_view bytes) {
  auto table = read_delimited_bytes(bytes);
  // The reader's only refusals are its size limits.
  if (!table) return fail(kPreviewTooLarge);
  preview.sheets.push_back(XlsxSheetPreview{preview.format, std::move(*table), {}});
  return preview;
}

}  // namespace

ordered_json to_json(const DocumentPreview& preview) {
  ordered_json out = ordered_json::object();
  out["path"] = preview.path;
  out["format"] = preview.format;
  out["editable"] = preview.editable;
  if (!preview.docx_blocks.empty()) {
    ordered_json blocks = ordered_json::array();
    for (const DocxBlockPreview& block : preview.docx_blocks) blocks.push_back(to_json(block));
    out["docx_blocks"] = std::move(blocks);
  }
  if (!preview.sheets.empty()) {
    ordered_json sheets = ordered_json::array();
    for (const XlsxSheetPreview& sheet : preview.sheets) sheets.push_back(to_json(sheet));
    out["sheets"] = std::move(sheets);
  }
  if (!preview.text.empty()) out["text"] = preview.text;
  return out;
}

Result<DocumentPreview> preview_document(std::string_view path) {
  TOLVA_TRY_ASSIGN(const std::filesystem::path resolved, resolve_safe_office_path(utf8::decode_lossy(path)));
  DocumentPreview preview;
  preview.path = path_text(resolved);
  preview.format = lower_extension(resolved);
  const std::string& format = preview.format;
  const bool text_format = std::find(kTextFormats.begin(), kTextFormats.end(), format) != kTextFormats.end();
  const bool known = format == "docx" || format == "xlsx" || format == "csv" || format == "tsv" || format == "pdf";
  if (!known && !text_format) return fail("формат '" + format + "' пока не поддерживается нативным просмотром");
  if (format == "pdf") {
    TOLVA_TRY_ASSIGN(preview.text, read_pdf_file(resolved));
    return preview;
  }
  TOLVA_TRY_ASSIGN(const std::string bytes, read_office_file(resolved));
  if (format == "docx") {
    preview.editable = true;
    TOLVA_TRY_ASSIGN(preview.docx_blocks, preview_docx_bytes(bytes));
  } else if (format == "xlsx") {
    preview.editable = true;
    TOLVA_TRY_ASSIGN(preview.sheets, preview_xlsx_bytes(bytes));
  } else if (format == "csv" || format == "tsv") {
    return preview_delimited(std::move(preview), bytes);
  } else {
    preview.text = decode_utf8_or_cp1251(bytes);
  }
  return preview;
}

}  // namespace tolva::office
