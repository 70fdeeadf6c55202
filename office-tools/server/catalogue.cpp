// Schemas use only "type", "description", "items", "properties" and "required"; limits and
// defaults are announced in the description texts alone.
#include "server/catalogue.h"

#include <string>
#include <utility>
#include <vector>

namespace tolva::office_tools {
namespace {

using nlohmann::json;

// Gives a schema with a type and nothing else, so typed("string") is {"type":"string"} and the
// model has only the argument's name to go by.
json typed(const char* type) { return json{{"type", type}}; }

// The description is text for the model and is not enforced here; a default or range named in it
// has to be kept equal by hand to the constant the tool applies.
json described(const char* type, const char* description) {
  return json{{"type", type}, {"description", description}};
}

// Nests freely: array_of(array_of(typed("string"))) describes a list of rows, each a list of text
// cells.
json array_of(json items) { return json{{"type", "array"}, {"items", std::move(items)}}; }

// Both lists are taken by value, so the schemas can be moved out of them. The properties land in a
// plain json object, which sorts its keys, so the order written in the calls below does not reach
// the client.
json object_schema(std::vector<std::pair<const char*, json>> properties, std::vector<const char*> required) {
  // Started as an explicit object because a default json is null: with no properties at all, as
  // for mail_status, the schema must still say "properties": {}.
  json props = json::object();
  for (auto& [name, schema] : properties) props[name] = std::move(schema);
  json schema{{"type", "object"}, {"properties", std::move(props)}};
  // With nothing required the key is left out altogether instead of being sent as an empty array.
  if (!required.empty()) {
    json list = json::array();
    for (const char* r : required) list.push_back(r);
    schema["required"] = std::move(list);
  }
  return schema;
}

// The client sends the name back in "tools/call", and handle_office_mcp_request hands it unchanged
// to call_office_tool, so a name changed here has to change there as well.
json tool(const char* name, const char* description, json input_schema) {
  return json{{"name", name}, {"description", description}, {"inputSchema", std::move(input_schema)}};
}

// The order of the push_back calls is the order the client sees. The schemas only inform the
// client: the request handler passes arguments on without checking them against these, so each
// tool has to cope with missing or wrongly typed values itself.
json build_catalogue() {
  json tools = json::array();
  tools.push_back(tool(
      "office_scan_folder",
      "Сканирует папку (без удаления/изменения файлов): группирует по категориям, находит дубликаты по SHA-256 и "
      "готовит план уборки.",
      object_schema({{"path", described("string", "Путь к папке (например ~/Downloads)")}}, {"path"})));
  // "moves" carries no "items" schema, so the shape of one move is not announced. When it is not
  // given, organize_folder_tool stores a null list beside the plan from its own scan.
  tools.push_back(tool(
      "office_organize_folder",
      "Безопасно раскладывает файлы по подпапкам внутри каталога (дубликаты в архив, файлы не удаляются, создаётся "
      "organize-manifest.json для отката). Вызывать только после согласия владельца.",
      object_schema({{"path", typed("string")},
                     {"moves", described("array", "Опциональный список перемещений из office_scan_folder")}},
                    {"path"})));
  // The 16000 in the text stands for kReadDefaultChars, which read_document_tool uses when
  // max_chars is not given; change both together.
  tools.push_back(tool("office_read_document", "Читает текст и таблицы из .docx, .xlsx, .csv, .tsv, .pdf, .txt, .md.",
                       object_schema({{"path", typed("string")},
                                      {"max_chars", described("integer", "Лимит символов (по умолчанию 16000)")}},
                                     {"path"})));
  // "markdown" is required for the client, yet write_docx_tool takes a missing or non-string value
  // as empty text.
  tools.push_back(tool("office_write_docx", "Создаёт документ Word (.docx) из заголовков, списков и Markdown-таблиц.",
                       object_schema({{"path", typed("string")}, {"title", typed("string")}, {"markdown", typed("string")}},
                                     {"path", "markdown"})));
  // Cells are declared as strings, so numbers too are to be sent as text. The schema is a local of
  // its own because it is moved into the "sheets" array below and is not to be used after that.
  json sheet = object_schema({{"name", typed("string")},
                              {"rows", array_of(array_of(typed("string")))},
                              {"sum_columns", array_of(typed("integer"))}},
                             {"name", "rows"});
  tools.push_back(tool("office_write_xlsx", "Создаёт таблицу Excel (.xlsx) с несколькими листами, числами и формулами SUM.",
                       object_schema({{"path", typed("string")}, {"sheets", array_of(std::move(sheet))}},
                                     {"path", "sheets"})));
  // Naming report_xlsx_path changes the form of the answer: reconcile_tables_tool then stores a
  // pending write and nests the report in a larger object.
  tools.push_back(tool(
      "office_reconcile_tables",
      "Сверяет две таблицы или банковские выписки (.xlsx/.csv/.tsv), находит расхождения по суммам и отсутствующие "
      "строки.",
      object_schema({{"path_a", typed("string")},
                     {"path_b", typed("string")},
                     {"key_column", typed("string")},
                     {"amount_column", typed("string")},
                     {"report_xlsx_path",
                      described("string", "Необязательный путь для сохранения 3-листового Excel-отчёта сверки")}},
                    {"path_a", "path_b"})));
  // Only "replace" is required, so the schema admits an edit that names neither a paragraph nor a
  // text to find; office::docx_edits_from_json decides what is accepted.
  json paragraph_edit = object_schema({{"paragraph_index", typed("integer")},
                                       {"find", typed("string")},
                                       {"replace", typed("string")},
                                       {"append", typed("boolean")}},
                                      {"replace"});
  tools.push_back(tool("office_patch_docx",
                       "Точечно правит существующий Word (.docx) с сохранением стилей/шаблона и авто-бэкапом (по "
                       "paragraph_index, find/replace или append).",
                       object_schema({{"path", typed("string")}, {"edits", array_of(std::move(paragraph_edit))}},
                                     {"path", "edits"})));
  // "sheet" may be left out; "cell" and "value" may not, and the value is declared as text even
  // for a number.
  json cell_edit = object_schema(
      {{"sheet", typed("string")}, {"cell", described("string", "Адрес ячейки, например B5")}, {"value", typed("string")}},
      {"cell", "value"});
  tools.push_back(tool("office_patch_xlsx",
                       "Точечно правит ячейки существующего Excel (.xlsx) с сохранением остальных листов, стилей, "
                       "формул и авто-бэкапом.",
                       object_schema({{"path", typed("string")}, {"edits", array_of(std::move(cell_edit))}},
                                     {"path", "edits"})));
  tools.push_back(tool("mail_status",
                       "Показывает статус настройки рабочей почты и число черновиков на подтверждение (без паролей).",
                       object_schema({}, {})));
  // The range and default repeat mail::kInboxMaxLimit and kInboxDefaultLimit, which
  // mail_list_inbox_tool applies by clamping, so a limit outside the range is adjusted and not
  // refused.
  tools.push_back(tool("mail_list_inbox", "Читает список последних входящих писем через IMAP без пометки прочитанными.",
                       object_schema({{"limit", described("integer", "Количество писем (1..50, по умолчанию 15)")}}, {})));
  // Leaving save_attachments out means that attachments are saved; only an explicit false turns
  // that off.
  tools.push_back(tool("mail_read_message",
                       "Читает письмо по UID и сохраняет его вложения локально для дальнейшего разбора через "
                       "office_read_document.",
                       object_schema({{"uid", typed("integer")}, {"save_attachments", typed("boolean")}}, {"uid"})));
  tools.push_back(tool("mail_create_draft",
                       "Готовит черновик письма на подтверждение владельцу (письмо НЕ отправляется до нажатия кнопки "
                       "«Отправить (Да)»).",
                       object_schema({{"to", typed("string")},
                                      {"cc", typed("string")},
                                      {"subject", typed("string")},
                                      {"body", typed("string")},
                                      {"attachments", array_of(typed("string"))},
                                      {"in_reply_to", typed("string")}},
                                     {"to", "subject", "body"})));
  return tools;
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid. The
// language makes the initialisation of a static local run once even when threads race for it, and
// the object is const afterwards, so readers need no lock.
const json& office_tool_catalogue() {
  static const json catalogue = build_catalogue();
  return catalogue;
}

}  // namespace tolva::office_tools
