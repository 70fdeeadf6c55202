#include "office/document_edits.h"

#include "common/json_record.h"

namespace tolva::office {
namespace {

template <class T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

const jsonio::Record<DocxEdit>& docx_edit_reader() {
  static const auto reader = jsonio::Record<DocxEdit>("DocxEdit")
                                 .defaulted("paragraph_index", &DocxEdit::paragraph_index)
                                 .defaulted("find", &DocxEdit::find)
                                 .required("replace", &DocxEdit::replace)
                                 .defaulted("append", &DocxEdit::append)
                                 .array_form(3, 4);
  return reader;
}

const jsonio::Record<XlsxCellEdit>& xlsx_cell_edit_reader() {
  static const auto reader = jsonio::Record<XlsxCellEdit>("XlsxCellEdit")
                                 .defaulted("sheet", &XlsxCellEdit::sheet)
                                 .required("cell", &XlsxCellEdit::cell)
                                 .required("value", &XlsxCellEdit::value)
                                 .array_form(3, 3);
  return reader;
}

}  // namespace

nlohmann::ordered_json to_json(const DocxEdit& edit) {
  nlohmann::ordered_json j;
  j["paragraph_index"] = optional_json(edit.paragraph_index);
  j["find"] = optional_json(edit.find);
  j["replace"] = edit.replace;
  j["append"] = optional_json(edit.append);
  return j;
}

nlohmann::ordered_json to_json(const XlsxCellEdit& edit) {
  nlohmann::ordered_json j;
  j["sheet"] = optional_json(edit.sheet);
  j["cell"] = edit.cell;
  j["value"] = edit.value;
  return j;
}

nlohmann::ordered_json to_json(const DocumentPatchResult& result) {
  nlohmann::ordered_json j;
  j["ok"] = result.ok;
  j["path"] = result.path;
  j["backup_path"] = result.backup_path;
  j["applied"] = result.applied;
  return j;
}

Result<std::vector<DocxEdit>> docx_edits_from_json(const nlohmann::json& value) {
  return docx_edit_reader().read_list_json(value);
}

Result<std::vector<XlsxCellEdit>> xlsx_cell_edits_from_json(const nlohmann::json& value) {
  return xlsx_cell_edit_reader().read_list_json(value);
}

}  // namespace tolva::office
