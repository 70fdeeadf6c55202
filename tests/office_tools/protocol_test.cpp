// The message layer: ids and notifications, the four methods, the tool result envelope, and the
// catalogue as an agent sees it (compared with the announced texts written out here).
#include <gtest/gtest.h>

#include "server/catalogue.h"
#include "server/protocol.h"
#include "support/temp_workspace.h"

namespace tolva::office_tools {
namespace {

using nlohmann::json;

// Passes one parsed request at a time straight to the message handler, with no process or pipe in
// between, and checks the JSON that it returns. The handle helper fixes the startup values, with
// an empty first argument and a persona named vela, so the tests vary nothing but the request. An
// empty optional means that no reply is to be sent, which is why tests check has_value before they
// look inside wherever silence is possible. Failures of the protocol are expected under error,
// failures of a tool under result with isError set.
std::optional<json> handle(const json& request) { return handle_office_mcp_request("", "personas/vela", "vela", request); }

// The catalogue as announced, written out independently of the code that builds it.
const char* kExpectedCatalogue = R"JSON([
 {"name":"office_scan_folder","description":"Сканирует папку (без удаления/изменения файлов): группирует по категориям, находит дубликаты по SHA-256 и готовит план уборки.",
  "inputSchema":{"type":"object","properties":{"path":{"type":"string","description":"Путь к папке (например ~/Downloads)"}},"required":["path"]}},
 {"name":"office_organize_folder","description":"Безопасно раскладывает файлы по подпапкам внутри каталога (дубликаты в архив, файлы не удаляются, создаётся organize-manifest.json для отката). Вызывать только после согласия владельца.",
  "inputSchema":{"type":"object","properties":{"path":{"type":"string"},"moves":{"type":"array","description":"Опциональный список перемещений из office_scan_folder"}},"required":["path"]}},
 {"name":"office_read_document","description":"Читает текст и таблицы из .docx, .xlsx, .csv, .tsv, .pdf, .txt, .md.",
  "inputSchema":{"type":"object","properties":{"path":{"type":"string"},"max_chars":{"type":"integer","description":"Лимит символов (по умолчанию 16000)"}},"required":["path"]}},
 {"name":"office_write_docx","description":"Создаёт документ Word (.docx) из заголовков, списков и Markdown-таблиц.",
  "inputSchema":{"type":"object","properties":{"path":{"type":"string"},"title":{"type":"string"},"markdown":{"type":"string"}},"required":["path","markdown"]}},
 {"name":"office_write_xlsx","description":"Создаёт таблицу Excel (.xlsx) с несколькими листами, числами и формулами SUM.",
  "inputSchema":{"type":"object","properties":{"path":{"type":"string"},"sheets":{"type":"array","items":{"type":"object",
    "properties":{"name":{"type":"string"},"rows":{"type":"array","items":{"type":"array","items":{"type":"string"}}},"sum_columns":{"type":"array","items":{"type":"integer"}}},
    "required":["name","rows"]}}},"required":["path","sheets"]}},
 {"name":"office_reconcile_tables","description":"Сверяет две таблицы или банковские выписки (.xlsx/.csv/.tsv), находит расхождения по суммам и отсутствующие строки.",
  "inputSchema":{"type":"object","properties":{"path_a":{"type":"string"},"path_b":{"type":"string"},"key_column":{"type":"string"},"amount_column":{"type":"string"},
    "report_xlsx_path":{"type":"string","description":"Необязательный путь для сохранения 3-листового Excel-отчёта сверки"}},"required":["path_a","path_b"]}},
 {"name":"office_patch_docx","description":"Точечно правит существующий Word (.docx) с сохранением стилей/шаблона и авто-бэкапом (по paragraph_index, find/replace или append).",
  "inputSchema":{"type":"object","properties":{"path":{"type":"string"},"edits":{"type":"array","items":{"type":"object",
    "properties":{"paragraph_index":{"type":"integer"},"find":{"type":"string"},"replace":{"type":"string"},"append":{"type":"boolean"}},"required":["replace"]}}},
    "required":["path","edits"]}},
 {"name":"office_patch_xlsx","description":"Точечно правит ячейки существующего Excel (.xlsx) с сохранением остальных листов, стилей, формул и авто-бэкапом.",
  "inputSchema":{"type":"object","properties":{"path":{"type":"string"},"edits":{"type":"array","items":{"type":"object",
    "properties":{"sheet":{"type":"string"},"cell":{"type":"string","description":"Адрес ячейки, например B5"},"value":{"type":"string"}},"required":["cell","value"]}}},
    "required":["path","edits"]}},
 {"name":"mail_status","description":"Показывает статус настройки рабочей почты и число черновиков на подтверждение (без паролей).",
  "inputSchema":{"type":"object","properties":{}}},
 {"name":"mail_list_inbox","description":"Читает список последних входящих писем через IMAP без пометки прочитанными.",
  "inputSchema":{"type":"object","properties":{"limit":{"type":"integer","description":"Количество писем (1..50, по умолчанию 15)"}}}},
 {"name":"mail_read_message","description":"Читает письмо по UID и сохраняет его вложения локально для дальнейшего разбора через office_read_document.",
  "inputSchema":{"type":"object","properties":{"uid":{"type":"integer"},"save_attachments":{"type":"boolean"}},"required":["uid"]}},
 {"name":"mail_create_draft","description":"Готовит черновик письма на подтверждение владельцу (письмо НЕ отправляется до нажатия кнопки «Отправить (Да)»).",
  "inputSchema":{"type":"object","properties":{"to":{"type":"string"},"cc":{"type":"string"},"subject":{"type":"string"},"body":{"type":"string"},
    "attachments":{"type":"array","items":{"type":"string"}},"in_reply_to":{"type":"string"}},"required":["to","subject","body"]}}
])JSON";

TEST(Protocol, RepliesOnlyToRequestsWithAnId) {
  // An id counts by being there and not being null. Values that look empty or odd, such as 0, true
  // or an array, still get a reply, and it repeats them unchanged.
  for (json id : {json(1), json(0), json("abc"), json(true), json::array({1})}) {
    auto reply = handle({{"jsonrpc", "2.0"}, {"id", id}, {"method", "ping"}});
    ASSERT_TRUE(reply.has_value()) << id;
    EXPECT_EQ(*reply, (json{{"id", id}, {"jsonrpc", "2.0"}, {"result", json::object()}}));
  }
  // Silence is expected for a missing id, for a null id and for anything that is not an object.
  // The last value is an array holding a valid ping: it is not unpacked as a batch. The call of
  // the unknown tool x shows that even a failure is not reported when there is no id to report it
  // to.
  for (json request : {json{{"method", "ping"}}, json{{"id", nullptr}, {"method", "ping"}},
                       json{{"method", "tools/call"}, {"params", {{"name", "x"}}}}, json(5), json("ping"),
                       json::array({json{{"id", 1}, {"method", "ping"}}})}) {
    EXPECT_FALSE(handle(request).has_value()) << request;
  }
}

TEST(Protocol, AnswersTheFourMethodsAndRefusesOthers) {
  // The client's protocolVersion is not negotiated: 1999-01-01 goes in and 2024-11-05 comes back.
  // The second request leaves params out and uses the same id, so that the two whole replies can
  // be compared.
  auto init = handle({{"id", 1}, {"method", "initialize"}, {"params", {{"protocolVersion", "1999-01-01"}}}});
  const json description = {{"protocolVersion", "2024-11-05"},
                            {"capabilities", {{"tools", json::object()}}},
                            {"serverInfo", {{"name", "tolva-office"}, {"version", "0.1.0"}}}};
  EXPECT_EQ(init->at("result"), description);
  EXPECT_EQ(*handle({{"id", 1}, {"method", "initialize"}}), *init) << "every initialize gets the same answer";
  // The jsonrpc member of a request is not checked; "1.0" works here, and other requests leave it
  // out. The comparison ignores the order of keys within an object but not the order of the tools,
  // because they stand in an array.
  EXPECT_EQ(handle({{"id", 2}, {"method", "tools/list"}, {"jsonrpc", "1.0"}})->at("result"),
            (json{{"tools", json::parse(kExpectedCatalogue)}}));

  struct Case {
    json request;
    std::string message;
  };
  // Method names are compared with their case, so Ping is unknown. A method that is missing or is
  // not a string is treated as an empty name, which leaves the message ending after the colon.
  for (const auto& c : std::vector<Case>{{{{"id", 3}, {"method", "resources/list"}}, "неизвестный метод MCP: resources/list"},
                                         {{{"id", 3}, {"method", "Ping"}}, "неизвестный метод MCP: Ping"},
                                         {{{"id", 3}}, "неизвестный метод MCP: "},
                                         {{{"id", 3}, {"method", 7}}, "неизвестный метод MCP: "}}) {
    auto reply = handle(c.request);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, (json{{"error", {{"code", -32601}, {"message", c.message}}}, {"id", 3}, {"jsonrpc", "2.0"}}));
  }
}

TEST(Protocol, ToolFailuresComeBackAsErrorResults) {
  struct Case {
    json params;
    std::string text;
  };
  // A name that is missing or is not a string becomes an empty one, which leaves a gap in the text
  // before the colon. Arguments of the wrong type are not reported as such: a string in place of
  // the object, or the number 5 as path, ends in the same message as a path that was never given.
  std::vector<Case> cases = {
      {{{"name", "x"}}, "ошибка x: неизвестный офисный инструмент: x"},
      {nullptr, "ошибка : неизвестный офисный инструмент: "},
      {{{"name", 42}}, "ошибка : неизвестный офисный инструмент: "},
      {{{"name", "Office_Scan_Folder"}, {"arguments", {{"path", "~/Downloads"}}}},
       "ошибка Office_Scan_Folder: неизвестный офисный инструмент: Office_Scan_Folder"},
      {{{"name", "office_read_document"}, {"arguments", "not an object"}}, "ошибка office_read_document: путь не указан"},
      {{{"name", "office_read_document"}, {"arguments", {{"path", 5}}}}, "ошибка office_read_document: путь не указан"},
  };
  for (const auto& c : cases) {
    json request = {{"id", "r"}, {"method", "tools/call"}};
    // Null in the table means that the request has no params member at all, not one that holds
    // null.
    if (!c.params.is_null()) request["params"] = c.params;
    auto reply = handle(request);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->at("result"), tool_text_result(c.text, true)) << c.params;
    // The check above builds its expected value with tool_text_result, so a change in that helper
    // could go unnoticed there. This one spells out the bytes, with the keys in order and isError
    // as a real boolean.
    EXPECT_EQ(reply->at("result").dump(), "{\"content\":[{\"text\":" + json(c.text).dump() + ",\"type\":\"text\"}],\"isError\":true}");
  }
}

TEST(Protocol, ReadDocumentClampsTheLimit) {
  tolva::testing::TempWorkspace ws;
  std::string long_text;
  // 70000 characters is more than the upper limit of 64000, so the text is cut in all the cases
  // below and truncated can be expected without exceptions.
  for (int i = 0; i < 70000; ++i) long_text += "ю";
  const auto path = ws.write("long.txt", long_text).string();
  struct Case {
    json max_chars;
    uint64_t kept;
  };
  // Whole numbers from 200 to 64000 are used as they are, like 300; 10 is raised to 200 and
  // 1000000 lowered to 64000. What is not a non-negative integer falls back to the default 16000,
  // so -3 does not become 200, and neither "500" nor 2.5 is converted. Null leaves the argument
  // out.
  for (const auto& c : std::vector<Case>{{10, 200}, {1000000, 64000}, {nullptr, 16000}, {-3, 16000}, {"500", 16000},
                                         {2.5, 16000}, {300, 300}}) {
    json args = {{"path", path}};
    if (!c.max_chars.is_null()) args["max_chars"] = c.max_chars;
    auto reply = handle({{"id", 1}, {"method", "tools/call"}, {"params", {{"name", "office_read_document"}, {"arguments", args}}}});
    const json& result = reply->at("result");
    ASSERT_FALSE(result.at("isError").get<bool>()) << result;
    const std::string text = result.at("content").at(0).at("text");
    EXPECT_NE(text.find("\n  \"format\": \"txt\",\n"), std::string::npos) << "pretty-printed with two spaces";
    const json record = json::parse(text);
    // The total describes the whole document, not the part that was kept, so it stays the same
    // whatever the limit.
    EXPECT_EQ(record.at("chars_total"), 70000);
    EXPECT_EQ(record.at("truncated"), true);
    // The letter takes two bytes in UTF-8 while the limit counts characters: with a limit of 300
    // the content is 600 bytes long. A limit applied to bytes would give half of that.
    EXPECT_EQ(record.at("content").get<std::string>().size(), c.kept * 2) << c.max_chars;
  }
}

}  // namespace
}  // namespace tolva::office_tools
