/*
 * Turns patch edits and patch results into JSON and edits back from it. One field table per edit
 * type serves the writer and both list readers, so a key or rule changed there changes all three
 * together. The tables are function-local statics, built on first use under the language's
 * thread-safe initialisation and only read afterwards.
 */
#include "office/document_edits.h"

#include "common/json_record.h"

namespace tolva::office {
namespace {

const jsonio::Record<DocxEdit>& docx_edit_record() {
  // The order of these calls is the field order of the array form, so a new field belongs at the
  // end. An array of three values, such as [2, null, "New text"], leaves out `append`.
  static const auto reader = jsonio::Record<DocxEdit>("DocxEdit")
                                 .defaulted("paragraph_index", &DocxEdit::paragraph_index)
                                 .defaulted("find", &DocxEdit::find)
                                 .required("replace", &DocxEdit::replace)
                                 .defaulted("append", &DocxEdit::append)
                                 .array_form(3, 4);
  return reader;
}

const jsonio::Record<XlsxCellEdit>& xlsx_cell_edit_record() {
  // `sheet` may be missing from an object, but the array form takes exactly three values, so its
  // place must still be filled.
  static const auto reader = jsonio::Record<XlsxCellEdit>("XlsxCellEdit")
                                 .defaulted("sheet", &XlsxCellEdit::sheet)
                                 .required("cell", &XlsxCellEdit::cell)
                                 .required("value", &XlsxCellEdit::value)
                                 .array_form(3, 3);
  return reader;
}

}  // namespace

nlohmann::ordered_json to_json(const DocxEdit& edit) { return docx_edit_record().write(edit); }

nlohmann::ordered_json to_json(const XlsxCellEdit& edit) { return xlsx_cell_edit_record().write(edit); }

nlohmann::ordered_json to_json(const DocumentPatchResult& result) {
  static const auto record = jsonio::Record<DocumentPatchResult>("DocumentPatchResult")
                                 .required("ok", &DocumentPatchResult::ok)
                                 .required("path", &DocumentPatchResult::path)
                                 .required("backup_path", &DocumentPatchResult::backup_path)
                                 .required("applied", &DocumentPatchResult::applied);
  return record.write(result);
}

// A parsed `nlohmann::json` object holds one value per key, so a key written twice can't be
// noticed here.
Result<std::vector<DocxEdit>> docx_edits_from_json(const nlohmann::json& value) {
  return docx_edit_record().read_list_json(value);
}

Result<std::vector<XlsxCellEdit>> xlsx_cell_edits_from_json(const nlohmann::json& value) {
  return xlsx_cell_edit_record().read_list_json(value);
}

Result<std::vector<DocxEdit>> docx_edits_from_node(const jsonio::Node& node) {
  return docx_edit_record().read_list_node(node);
}

Result<std::vector<XlsxCellEdit>> xlsx_cell_edits_from_node(const jsonio::Node& node) {
  return xlsx_cell_edit_record().read_list_node(node);
}

}  // namespace tolva::office
