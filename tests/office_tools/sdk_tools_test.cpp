// Every tool of tolva-office-tools called by the official MCP TypeScript SDK client: reading
// tools answer at once, proposing tools store pending actions with their titles, payloads and
// notes and leave every file as it was, the refusals carry their texts, and a draft is saved.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "office/docx_writer.h"
#include "office/office_pending.h"
#include "office/xlsx_writer.h"
#include "support/mcp_sdk_client.h"
#include "support/temp_workspace.h"

namespace tolva::office_tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tolva::testing::result_is_error;
using tolva::testing::result_text;

std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

json call(const std::string& name, const json& arguments) { return {{"name", name}, {"arguments", arguments}}; }

class SdkTools : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tolva::testing::sdk_client_available()) GTEST_SKIP() << "run scripts/install-deps for the SDK client";
    ws.write("inbox/a.pdf", "same bytes");
    ws.write("inbox/b.pdf", "same bytes");
    ws.write("inbox/c.jpg", "picture");
    ASSERT_TRUE(office::write_docx_file(ws.path("docs/existing.docx"), "Отчёт", "# Раздел\nтекст").has_value());
    ASSERT_TRUE(office::write_xlsx_file(ws.path("docs/book.xlsx"), {{"Лист", {{"a", "b"}, {"1", "2"}}, {}}}).has_value());
    ws.write("tables/a.csv", "Ключ;Сумма\nA1;100,00\nA2;50\nA3;10\n");
    ws.write("tables/b.csv", "Ключ;Сумма\nA1;100\nA2;55\nB9;7\n");
  }

  // The server works in `cwd`, the workspace root unless another folder is given.
  json run(const json& calls, const fs::path& cwd = {}) {
    tolva::testing::SdkClientPlan plan;
    plan.server_args = {"--root", ws.root().string(), "--persona-dir", persona.string()};
    plan.server_env = {{"TOLVA_KEYSTORE", "test-file"}, {"HOME", ws.root().string()}};
    plan.cwd = cwd.empty() ? ws.root() : cwd;
    plan.calls = calls;
    auto report = tolva::testing::run_sdk_client(plan);
    EXPECT_TRUE(report.has_value()) << report.error();
    return report.value_or(json::object());
  }

  tolva::testing::TempWorkspace ws;
  fs::path persona = ws.path("personas/vela");
};

// A proposing tool's answer: compact with every key sorted, the action waiting, the note given.
json pending_answer(const json& result, const std::string& note_start) {
  EXPECT_FALSE(result_is_error(result)) << result;
  const std::string text = result_text(result);
  const json answer = json::parse(text);
  EXPECT_EQ(text, answer.dump()) << "compact, keys in byte order at every level";
  EXPECT_EQ(answer.at("ok"), true);
  EXPECT_EQ(answer.at("status"), "pending_approval");
  const std::string note = answer.at("note");
  EXPECT_TRUE(note.starts_with(note_start)) << note;
  EXPECT_TRUE(note.ends_with("в окне TOLVA.")) << note;
  EXPECT_EQ(answer.at("action").at("status"), "pending_approval");
  return answer.at("action");
}

TEST_F(SdkTools, EveryToolAnswersAndNoFileChanges) {
  const std::string inbox = ws.path("inbox").string();
  const std::string existing = ws.path("docs/existing.docx").string();
  const std::string book = ws.path("docs/book.xlsx").string();
  const std::string a = ws.path("tables/a.csv").string(), b = ws.path("tables/b.csv").string();
  const std::string docx_before = bytes_of(existing), xlsx_before = bytes_of(book);
  const std::vector<std::string> inbox_before = tolva::testing::relative_tree(ws.path("inbox"));

  const json sheet = json::parse(R"({"name": "Итоги", "rows": [["Статья", "Сумма"], ["Аренда", "100"]], "sum_columns": [1]})");
  const json report = run(json::array({
      call("office_scan_folder", {{"path", inbox}}),                                         // 0
      call("office_organize_folder", {{"path", inbox}}),                                     // 1
      call("office_organize_folder", {{"path", inbox}, {"moves", json::array()}}),           // 2
      call("office_organize_folder", {{"path", inbox}, {"moves", "x"}}),                     // 3
      call("office_write_docx", {{"path", ws.path("docs/new.docx").string()}, {"title", 5}, {"markdown", "# Т"}}),  // 4
      call("office_write_docx", {{"path", existing}}),                                       // 5
      call("office_write_xlsx", {{"path", ws.path("docs/new.xlsx").string()}, {"sheets", json::array()}}),  // 6
      call("office_write_xlsx", {{"path", ws.path("docs/new.xlsx").string()}}),              // 7
      call("office_write_xlsx", {{"path", ws.path("docs/new.xlsx").string()}, {"sheets", {sheet}}}),  // 8
      call("office_patch_docx", {{"path", existing}, {"edits", json::array()}}),             // 9
      call("office_patch_docx", {{"path", existing},
                                 {"edits", {{{"paragraph_index", 0}, {"replace", "x"}}, {{"append", true}, {"replace", "y"}}}}}),  // 10
      call("office_patch_xlsx", {{"path", book}, {"edits", json::array()}}),                 // 11
      call("office_patch_xlsx", {{"path", book}, {"edits", {{{"cell", "B2"}, {"value", "7"}}}}}),  // 12
      call("office_patch_xlsx", {{"path", book}, {"edits", {{{"value", 1}}}}}),              // 13
      call("office_reconcile_tables", {{"path_a", a}, {"path_b", b}}),                        // 14
      call("office_reconcile_tables", {{"path_a", a}, {"path_b", b}, {"report_xlsx_path", "   "}}),  // 15
      call("office_reconcile_tables",
           {{"path_a", a}, {"path_b", b}, {"report_xlsx_path", ws.path("tables/report.xlsx").string()}}),  // 16
      call("mail_status", json::object()),                                                    // 17
      call("mail_read_message", {{"uid", "12"}}),                                             // 18
      call("mail_create_draft", {{"to", "ivan@example.org"}, {"subject", "Отчёт"}, {"body", "Текст"}}),  // 19
      call("mail_create_draft", {{"to", "ivan@example.org"}}),                                // 20
      call("office_scan_folder", "not an object"),                                            // 21
      call("mail_list_inbox", json::object()),                                                // 22
      call("office_reconcile_tables", {{"path_a", a}, {"path_b", b}, {"report_xlsx_path", "/etc/r.xlsx"}}),  // 23
      call("office_reconcile_tables", {{"path_a", a}, {"path_b", b}, {"report_xlsx_path", b}}),  // 24
  }));
  const json& results = report.at("results");
  ASSERT_EQ(results.size(), 25u);
  const auto error_text = [&](size_t i) {
    EXPECT_TRUE(result_is_error(results[i])) << i;
    return result_text(results[i]);
  };

  const json scan = json::parse(result_text(results[0]));
  EXPECT_EQ(scan.at("total_files"), 3);
  EXPECT_EQ(scan.at("duplicate_count"), 1);
  EXPECT_TRUE(result_text(results[0]).starts_with("{\n  \"directory\": ")) << "pretty, in field order";

  const json organize = pending_answer(results[1], "План сортировки подготовлен");
  EXPECT_EQ(organize.at("kind"), "organize_folder");
  EXPECT_EQ(organize.at("summary"), "Разобрать папку " + inbox + " (файлов: 3, к переносу: 3, дубликатов: 1)");
  EXPECT_EQ(organize.at("payload").at("moves"), nullptr);
  EXPECT_EQ(organize.at("payload").at("planned_moves"), scan.at("planned_moves"));
  EXPECT_EQ(organize.at("overwrites_existing"), false);
  const json organize_none = pending_answer(results[2], "План сортировки");
  EXPECT_EQ(organize_none.at("summary"), "Разобрать папку " + inbox + " (файлов: 3, к переносу: 0, дубликатов: 1)");
  EXPECT_EQ(organize_none.at("payload").at("moves"), json::array());
  EXPECT_TRUE(error_text(3).starts_with("ошибка office_organize_folder: некорректный список moves: ")) << error_text(3);

  const json new_docx = pending_answer(results[4], "Заявка на запись .docx создана");
  EXPECT_EQ(new_docx.at("summary"), "Создать Word " + ws.path("docs/new.docx").string());
  EXPECT_EQ(new_docx.at("payload"), (json{{"markdown", "# Т"}, {"title", nullptr}}));
  const json over_docx = pending_answer(results[5], "Заявка на запись .docx создана");
  EXPECT_EQ(over_docx.at("summary"), "Перезаписать (с бэкапом) Word " + existing);
  EXPECT_EQ(over_docx.at("overwrites_existing"), true);
  EXPECT_EQ(over_docx.at("payload"), (json{{"markdown", ""}, {"title", nullptr}}));

  EXPECT_EQ(error_text(6), "ошибка office_write_xlsx: нельзя создать .xlsx без единого листа");
  EXPECT_TRUE(error_text(7).starts_with("ошибка office_write_xlsx: некорректный массив sheets: ")) << error_text(7);
  const json xlsx = pending_answer(results[8], "Заявка на запись .xlsx создана");
  EXPECT_EQ(xlsx.at("summary"), "Создать Excel " + ws.path("docs/new.xlsx").string() + " (листов: 1)");
  EXPECT_EQ(xlsx.at("payload").at("sheets"), json::array({sheet}));

  EXPECT_EQ(error_text(9), "ошибка office_patch_docx: список правок .docx пуст");
  const json patch_docx = pending_answer(results[10], "Заявка на правку .docx создана");
  EXPECT_EQ(patch_docx.at("summary"), "Внести правки в Word " + existing + " (правок: 2)");
  EXPECT_EQ(patch_docx.at("payload").at("edits")[1],
            (json{{"append", true}, {"find", nullptr}, {"paragraph_index", nullptr}, {"replace", "y"}}));
  EXPECT_EQ(error_text(11), "ошибка office_patch_xlsx: список правок ячеек .xlsx пуст");
  const json patch_xlsx = pending_answer(results[12], "Заявка на правку .xlsx создана");
  EXPECT_EQ(patch_xlsx.at("summary"), "Изменить ячейки Excel " + book + " (правок: 1)");
  EXPECT_TRUE(error_text(13).starts_with("ошибка office_patch_xlsx: некорректный массив edits: ")) << error_text(13);

  const std::string reconciled = result_text(results[14]);
  EXPECT_TRUE(reconciled.starts_with("{\n  \"rows_a\": 3,")) << reconciled;
  EXPECT_EQ(result_text(results[15]), reconciled) << "a blank report path asks for no report";
  const std::string with_report = result_text(results[16]);
  const json proposed = json::parse(with_report);
  EXPECT_EQ(with_report, proposed.dump());
  EXPECT_EQ(proposed.at("report_write_status"), "pending_approval");
  EXPECT_EQ(proposed.at("report"), json::parse(reconciled));
  EXPECT_FALSE(proposed.contains("note"));
  const json& report_action = proposed.at("pending_action");
  EXPECT_EQ(report_action.at("kind"), "write_xlsx");
  EXPECT_EQ(report_action.at("summary"), "Сохранить отчёт сверки " + ws.path("tables/report.xlsx").string());
  EXPECT_EQ(report_action.at("payload").at("sheets"), json::parse(R"j([
      {"name": "Сводка", "rows": [["Показатель", "Значение"], ["Совпало точно", "1"], ["Расхождения по сумме", "1"],
        ["Только в первой таблице", "1"], ["Только во второй таблице", "1"]], "sum_columns": []},
      {"name": "Расхождения", "rows": [["Тип", "Ключ", "Сумма A", "Сумма B", "Разница"],
        ["Расхождение", "A2", "50.00", "55.00", "-5.00"], ["Только в A", "A3", "10.00", "", ""],
        ["Только в B", "B9", "", "7.00", ""]], "sum_columns": []}])j"));

  EXPECT_EQ(json::parse(result_text(results[17])).at("configured"), false);
  EXPECT_EQ(error_text(18), "ошибка mail_read_message: требуется числовой uid письма");
  const std::string draft_text = result_text(results[19]);
  const json draft = json::parse(draft_text);
  EXPECT_EQ(draft_text, draft.dump());
  EXPECT_EQ(draft.at("status"), "pending_approval");
  EXPECT_EQ(draft.at("note"),
            "Черновик сохранён и НЕ отправлен. Письмо уйдёт только после явного подтверждения владельцем в окне TOLVA.");
  EXPECT_EQ(draft.at("draft").at("subject"), "Отчёт");
  EXPECT_TRUE(fs::exists(persona / "mail-drafts" / (draft.at("draft").at("id").get<std::string>() + ".json")));
  EXPECT_TRUE(error_text(20).starts_with("ошибка mail_create_draft: некорректные поля черновика: ")) << error_text(20);
  EXPECT_EQ(error_text(21), "ошибка office_scan_folder: путь не указан");
  EXPECT_TRUE(result_is_error(results[22]));
  EXPECT_TRUE(error_text(23).starts_with("ошибка office_reconcile_tables: доступ запрещён")) << error_text(23);
  EXPECT_EQ(error_text(24), "ошибка office_reconcile_tables: отчёт сверки нельзя записать поверх сверяемой таблицы: " + b);

  // Nothing was changed on disk; the store holds the eight proposals in order, all waiting.
  EXPECT_EQ(bytes_of(existing), docx_before);
  EXPECT_EQ(bytes_of(book), xlsx_before);
  EXPECT_EQ(tolva::testing::relative_tree(ws.path("inbox")), inbox_before);
  for (const char* absent : {"docs/new.docx", "docs/new.xlsx", "tables/report.xlsx", "docs/.tolva-backups"}) {
    EXPECT_FALSE(fs::exists(ws.path(absent))) << absent;
  }
  const auto stored = office::load_office_pending_all(persona);
  ASSERT_EQ(stored.size(), 8u);
  const std::vector<json> answered = {organize, organize_none, new_docx, over_docx, xlsx, patch_docx, patch_xlsx, report_action};
  for (size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(json(office::to_json(stored[i])), answered[i]) << i;
    EXPECT_TRUE(stored[i].id.ends_with("-" + std::to_string(i + 1))) << stored[i].id;
  }
}

TEST_F(SdkTools, OrganisingAPersonaFolderIsRefusedBeforeAnythingIsProposed) {
  // An agent works in its persona's folder, so "." names the folder of its identity and memory.
  ws.write("personas/vela/identity.yaml", "name: vela\n");
  ws.write("personas/vela/memory.db", "db");
  const std::vector<std::string> before = tolva::testing::relative_tree(persona);
  const json report = run(json::array({call("office_organize_folder", {{"path", "."}})}), persona);
  const json& results = report.at("results");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(result_is_error(results[0]));
  EXPECT_EQ(result_text(results[0]), "ошибка office_organize_folder: каталог персоны защищён от разбора: " +
                                         (fs::canonical(persona) / ".").string());
  EXPECT_EQ(tolva::testing::relative_tree(persona), before);
  EXPECT_TRUE(office::load_office_pending_all(persona).empty());
}

TEST_F(SdkTools, APersonasOwnFilesAreNeverProposedForWriting) {
  // An agent works in its persona's folder, so a bare name lands among the persona's own files.
  ws.write("personas/vela/identity.yaml", "name: vela\n");
  const json sheets = json::parse(R"([{"name": "Лист", "rows": [["a"]]}])");
  const json report = run(json::array({
                              call("office_write_docx", {{"path", "identity.yaml"}, {"markdown", "x"}}),
                              call("office_write_docx", {{"path", "office-pending.json"}, {"markdown", "x"}}),
                              call("office_write_xlsx", {{"path", "shell-home/mcp-office.json"}, {"sheets", sheets}}),
                              call("office_write_docx", {{"path", "отчёт.docx"}, {"markdown", "x"}}),
                          }),
                          persona);
  const json& results = report.at("results");
  ASSERT_EQ(results.size(), 4u);
  const fs::path here = fs::canonical(persona);
  const char* refused[] = {"identity.yaml", "office-pending.json", "shell-home/mcp-office.json"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(result_is_error(results[i])) << i;
    EXPECT_EQ(result_text(results[i]), "ошибка " + std::string(i == 2 ? "office_write_xlsx" : "office_write_docx") +
                                           ": файл персоны защищён от записи: " + (here / refused[i]).string());
  }
  const json kept = pending_answer(results[3], "Заявка на запись .docx создана");
  EXPECT_EQ(kept.at("target_path"), (here / "отчёт.docx").string());
  EXPECT_EQ(office::load_office_pending_all(persona).size(), 1u);
}

}  // namespace
}  // namespace tolva::office_tools
