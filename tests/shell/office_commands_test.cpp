// The eight office commands through tolva-command-driver. The owner's own commands act at once:
// a scan moves nothing unless asked to organise, a reconciliation writes its report only when
// one is named (a refused name stops it before any table is read), patches keep a backup that
// only its own document takes back, previews read. The pending actions agents proposed are
// listed, approved (running the writers, patchers and organiser) and rejected with their texts,
// and a damaged store is set aside. End to end, proposals made through the MCP SDK client are
// approved here, twice at once, and python-docx and openpyxl open what was written.
#include <algorithm>
#include <fstream>
#include <map>
#include <semaphore>

#include <gtest/gtest.h>

#include "app/core_commands.h"
#include "app/shell_state.h"
#include "office/docx_writer.h"
#include "office/office_pending.h"
#include "office/xlsx_writer.h"
#include "platform/headless_window.h"
#include "shell_fixture.h"
#include "support/mcp_sdk_client.h"
#include "support/office_readers.h"

namespace tolva::shell {
namespace {

using nlohmann::json;
using testing::DriverProcess;
using testing::SeededRoot;
using tolva::testing::TempWorkspace;

// Some refusals below are only compared with "<ok>", which means that the command must fail while
// its wording is left open.
std::string error_of(const json& answer) { return answer.contains("err") ? answer["err"].get<std::string>() : "<ok>"; }

// The copies kept of `document` beside it.
std::vector<fs::path> backups_of(const fs::path& document) {
  std::vector<fs::path> found;
  std::error_code ec;
  // Passing the error code makes a missing backup folder an empty result instead of an exception,
  // which the checks for "no copy kept" rely on. The dot after the name keeps out copies of
  // documents whose names merely begin the same way.
  for (const auto& e : fs::directory_iterator(document.parent_path() / ".tolva-backups", ec)) {
    if (e.path().filename().string().starts_with(document.filename().string() + ".")) found.push_back(e.path());
  }
  return found;
}

// Each test gets its own workspace, data root and driver process, so moves, patches and pending
// actions of one test cannot be seen by another.
class OfficeCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // a.pdf and b.pdf have the same bytes, so a scan of the three files must count one duplicate.
    files.write("inbox/a.pdf", "same bytes");
    files.write("inbox/b.pdf", "same bytes");
    files.write("inbox/c.jpg", "picture");
    // The two tables differ in chosen ways: A1 is equal once 100,00 and 100 are read as amounts,
    // A2 differs (50 against 55), and A3 and B9 each stand in one table only.
    files.write("tables/a.csv", "Ключ;Сумма\nA1;100,00\nA2;50\nA3;10\n");
    files.write("tables/b.csv", "Ключ;Сумма\nA1;100\nA2;55\nB9;7\n");
    files.write("notes/plain.txt", "Просто текст.");
    files.write("notes/old.xls", "not really a workbook");
    ASSERT_TRUE(office::write_docx_file(path("docs/report.docx"), "Отчёт", "# Раздел\nпервый абзац\n\nвторой абзац"));
    ASSERT_TRUE(office::write_docx_file(path("docs/other.docx"), "Другой", "текст"));
    ASSERT_TRUE(office::write_xlsx_file(path("docs/book.xlsx"), {{"Лист", {{"Статья", "Сумма"}, {"Аренда", "100"}}, {}}}));
    driver = std::make_unique<DriverProcess>(seeded.root());
  }

  fs::path path(std::string_view relative) const { return files.path(relative); }
  std::string text(std::string_view relative) const { return path(relative).string(); }
  // The counter rises before each command, so every request has an id of its own. Code that sends
  // by hand must draw from the same counter, or two answers could share an id.
  json call(const std::string& command, const json& args) { return driver->call(command, args, ++id); }
  // Returns the content under "ok" and not the whole answer, so callers index its fields directly;
  // call() is for answers that may be refusals.
  json ok(const std::string& command, const json& args) { return driver->ok(command, args, ++id); }

  // Members are destroyed in reverse order, so the driver declared after files and seeded goes
  // first, while the folders it works in still exist.
  TempWorkspace files;
  SeededRoot seeded;
  std::unique_ptr<DriverProcess> driver;
  int id = 0;
};

TEST_F(OfficeCommands, AScanMovesNothingUnlessAskedToOrganise) {
  const std::vector<std::string> before = tolva::testing::relative_tree(path("inbox"));
  // "organize" absent, null or false.
  const json folder = {{"path", text("inbox")}};
  for (const json& args : {folder, json{{"path", text("inbox")}, {"organize", nullptr}},
                           json{{"path", text("inbox")}, {"organize", false}}}) {
    const json answer = ok("tolva_office_scan", args);
    // The raw line is compared as well, to show that "moves" is sent as null; in parsed form a
    // missing key could be taken for the same thing.
    EXPECT_TRUE(driver->raw.back().starts_with(R"({"ok":{"moves":null,"report":{)")) << driver->raw.back();
    EXPECT_TRUE(answer["moves"].is_null());
    EXPECT_EQ(answer["report"]["total_files"], 3);
    EXPECT_EQ(answer["report"]["duplicate_count"], 1);
  }
  EXPECT_EQ(tolva::testing::relative_tree(path("inbox")), before);

  const json organised = ok("tolva_office_scan", {{"path", text("inbox")}, {"organize", true}});
  EXPECT_EQ(organised["report"]["total_files"], 3) << "the report is the one taken before the moves";
  ASSERT_EQ(organised["moves"].size(), organised["report"]["planned_moves"].size());
  // Both names in a move are relative to the scanned folder. Checking the target and the source
  // tells a move from a copy.
  for (const json& move : organised["moves"]) {
    EXPECT_TRUE(fs::is_regular_file(path("inbox") / move["to"].get<std::string>())) << move.dump();
    EXPECT_FALSE(fs::exists(path("inbox") / move["from"].get<std::string>())) << move.dump();
  }
  // The manifest is left in the organised folder itself, so the next run meets it there. The empty
  // list below shows that it is not taken for a file to sort.
  EXPECT_TRUE(fs::is_regular_file(path("inbox/organize-manifest.json")));
  // Once sorted, organising again finds nothing to move.
  EXPECT_EQ(ok("tolva_office_scan", {{"path", text("inbox")}, {"organize", true}})["moves"], json::array());

  EXPECT_EQ(error_of(call("tolva_office_scan", {{"path", ""}})), "путь не указан");
  // A string is not turned into a flag. The refusal matters because the flag decides whether files
  // are moved.
  EXPECT_NE(error_of(call("tolva_office_scan", {{"path", text("inbox")}, {"organize", "yes"}}))
                .find("invalid args `organize` for command `tolva_office_scan`"),
            std::string::npos);
}

TEST_F(OfficeCommands, AReconciliationWritesItsReportOnlyWhenOneIsNamed) {
  const json tables = {{"pathA", text("tables/a.csv")}, {"pathB", text("tables/b.csv")}};
  // Null, an empty string and blanks all mean that no report is wanted, so none of them may be
  // used as a file name. The listing of the folder afterwards confirms it.
  for (const json& report : {json(nullptr), json(""), json("   ")}) {
    json args = tables;
    args["reportXlsx"] = report;
    const json answer = ok("tolva_office_reconcile", args);
    EXPECT_EQ(answer["exact_matches"], 1);
    EXPECT_EQ(answer["amount_mismatches"].size(), 1u);
    EXPECT_TRUE(answer["report_xlsx"].is_null());
  }
  EXPECT_EQ(tolva::testing::relative_tree(path("tables")), (std::vector<std::string>{"a.csv", "b.csv"}));

  // A refused report stops the command before any table is read (table A does not even exist).
  const std::string refused = error_of(call("tolva_office_reconcile", {{"pathA", text("tables/none.csv")},
                                                                       {"pathB", text("tables/b.csv")},
                                                                       {"reportXlsx", "/etc/report.xlsx"}}));
  EXPECT_NE(refused.find("/etc"), std::string::npos) << refused;
  // Both paths are bad here, and the error is the one for the first, so path A is judged before
  // path B.
  EXPECT_EQ(error_of(call("tolva_office_reconcile", {{"pathA", "../a.csv"}, {"pathB", "/etc/passwd"}})),
            "переход по '..' в пути запрещён");

  json args = tables;
  args["reportXlsx"] = text("tables/report.xlsx");
  // The header is written "Ключ", so the column is found although the name differs in case.
  args["keyCol"] = "ключ";
  const json answer = ok("tolva_office_reconcile", args);
  EXPECT_EQ(answer["report_xlsx"], text("tables/report.xlsx"));
  // The report is read by a Python library and not by the program's own reader, so a fault shared
  // by writer and reader cannot hide.
  const json sheets = json::parse(tolva::testing::python_xlsx_dump(path("tables/report.xlsx")));
  ASSERT_FALSE(sheets.empty());
}

TEST_F(OfficeCommands, PatchesKeepABackupThatOnlyTheirOwnDocumentTakesBack) {
  const std::string original = files.read("docs/report.docx");
  EXPECT_EQ(error_of(call("tolva_office_patch_docx", {{"path", text("docs/report.docx")}, {"edits", json::array()}})),
            "список правок пуст");
  // Index 99 is far beyond the few paragraphs of the document. The edit is well formed, so it can
  // be refused only once the document has been looked at, and even then nothing may be written.
  EXPECT_NE(error_of(call("tolva_office_patch_docx",
                          {{"path", text("docs/report.docx")}, {"edits", {{{"paragraph_index", 99}, {"replace", "x"}}}}})),
            "<ok>");
  EXPECT_NE(error_of(call("tolva_office_patch_docx", {{"path", text("docs/report.docx")}, {"edits", {{{"find", "a"}}}}}))
                .find("invalid args `edits` for command `tolva_office_patch_docx`: missing field `replace`"),
            std::string::npos);
  EXPECT_EQ(files.read("docs/report.docx"), original);
  EXPECT_TRUE(backups_of(path("docs/report.docx")).empty()) << "a refused patch keeps no copy";

  // The two edits take different routes: one finds text inside a paragraph, the other has nothing
  // to find and adds a paragraph at the end. Both count in "applied".
  const json patched = ok("tolva_office_patch_docx", {{"path", text("docs/report.docx")},
                                                      {"edits", {{{"find", "первый"}, {"replace", "новый"}},
                                                                 {{"append", true}, {"replace", "последний"}}}}});
  EXPECT_EQ(patched["ok"], true);
  EXPECT_EQ(patched["path"], text("docs/report.docx"));
  EXPECT_EQ(patched["applied"], 2);
  const std::string backup = patched["backup_path"];
  EXPECT_NE(files.read("docs/report.docx"), original);
  // The preview of a .docx comes as blocks, without the "text" key that the plain file below has.
  // "первый абзац" must now read "новый абзац", so only the words found were replaced.
  const json preview = ok("tolva_office_preview_document", {{"path", text("docs/report.docx")}});
  EXPECT_EQ(preview["format"], "docx");
  EXPECT_EQ(preview["editable"], true);
  EXPECT_FALSE(preview.contains("text"));
  EXPECT_NE(preview["docx_blocks"].dump().find("новый абзац"), std::string::npos) << preview.dump();

  // Another document's backup is refused; the document's own puts the old bytes back.
  const std::string foreign = error_of(
      call("tolva_office_restore_backup", {{"path", text("docs/other.docx")}, {"backupPath", backup}}));
  EXPECT_TRUE(foreign.starts_with("бэкап не относится к документу: ")) << foreign;
  EXPECT_TRUE(call("tolva_office_restore_backup", {{"path", text("docs/report.docx")}, {"backupPath", backup}})["ok"]
                  .is_null());
  // The whole file is compared, not just its text, so a restore has to return the backup's exact
  // bytes.
  EXPECT_EQ(files.read("docs/report.docx"), original);

  const std::string book_before = files.read("docs/book.xlsx");
  EXPECT_NE(error_of(call("tolva_office_patch_xlsx",
                          {{"path", text("docs/book.xlsx")}, {"edits", {{{"sheet", "Нет"}, {"cell", "B2"}, {"value", "1"}}}}})),
            "<ok>");
  EXPECT_EQ(files.read("docs/book.xlsx"), book_before);
  EXPECT_TRUE(backups_of(path("docs/book.xlsx")).empty());
  // Neither edit names a sheet, which is enough for a workbook with a single one. A value with a
  // decimal comma is stored as a number, and one that starts with "=" becomes a formula.
  const json cells = ok("tolva_office_patch_xlsx", {{"path", text("docs/book.xlsx")},
                                                    {"edits", {{{"cell", "B2"}, {"value", "250,5"}}, {{"cell", "C1"}, {"value", "=B2*2"}}}}});
  EXPECT_EQ(cells["applied"], 2);
  const json book = ok("tolva_office_preview_document", {{"path", text("docs/book.xlsx")}});
  // Rows and columns of the preview count from zero, so [1][1] is cell B2, which now reads 250.5
  // for the "250,5" given. Formulas are kept apart, under the name of their cell.
  EXPECT_EQ(book["sheets"][0]["rows"][1][1], "250.5");
  EXPECT_EQ(book["sheets"][0]["formulas"]["C1"], "=B2*2");

  const json plain = ok("tolva_office_preview_document", {{"path", text("notes/plain.txt")}});
  EXPECT_EQ(plain["editable"], false);
  EXPECT_EQ(plain["text"], "Просто текст.");
  // The file holds plain text under the name old.xls, and the error speaks of the format 'xls', so
  // the extension decides here and not the content.
  EXPECT_EQ(error_of(call("tolva_office_preview_document", {{"path", text("notes/old.xls")}})),
            "формат 'xls' пока не поддерживается нативным просмотром");
  EXPECT_EQ(error_of(call("tolva_office_preview_document", json::object())),
            "invalid args `path` for command `tolva_office_preview_document`: missing required key `path`");
}

// Edits are read from the command as parsed, so an edit naming one key twice is refused before
// the document is opened.
TEST_F(OfficeCommands, AnEditWithAKeyTwiceIsRefusedBeforeAnyWork) {
  // The command runs inside the test instead of through the driver: the fixture's call() takes a
  // json object, which keeps one value for each key and so cannot carry the repeated one.
  ShellState state = make_shell_state(ShellStateInit{});
  HeadlessWindow window;
  ThreadPool pool(2);
  const CommandTable table = shell_command_table();
  // The context holds plain pointers, so the state, window and pool are declared first and outlive
  // the dispatcher.
  Dispatcher dispatcher(table, CommandContext{&state, &window, &pool});
  // Written as text so that "cell" can stand twice in one edit, first as B2 and then as C3. Taking
  // either value silently could change a cell nobody meant.
  const std::string args = R"({"path": ")" + text("docs/book.xlsx") +
                           R"(", "edits": [{"cell": "B2", "value": "1", "cell": "C3"}]})";
  auto parsed = jsonio::parse(args);
  ASSERT_TRUE(parsed) << parsed.error();
  std::binary_semaphore answered(0);
  Answer answer;
  // The answer may arrive on a pool thread. It is copied before the semaphore is released, so the
  // test reads it only when it is complete.
  ASSERT_TRUE(dispatcher.dispatch("tolva_office_patch_xlsx", std::move(*parsed), [&](const Answer& a) {
    answer = a;
    answered.release();
  }));
  answered.acquire();
  // Called by hand because the callback refers to answer and answered, which are declared after
  // the pool and would be destroyed before it.
  pool.shutdown();
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.body.find("invalid args `edits` for command `tolva_office_patch_xlsx`: duplicate field `cell`"),
            std::string::npos)
      << answer.body;
  EXPECT_TRUE(backups_of(path("docs/book.xlsx")).empty());
}

TEST_F(OfficeCommands, PendingActionsAreListedApprovedAndRejected) {
  const fs::path persona = seeded.persona();
  EXPECT_EQ(ok("tolva_office_list_pending", json::object()), json::array()) << "no store yet";

  using Kind = office::OfficePendingKind;
  // The lambda returns a value, so it cannot use ASSERT, which returns nothing. A failed proposal
  // is reported and gives an empty id, and the test goes on.
  auto propose = [&](Kind kind, const fs::path& target, nlohmann::ordered_json payload) {
    auto action = office::create_office_pending(persona, kind, target.string(), "заявка", std::move(payload));
    EXPECT_TRUE(action) << action.error();
    return action.value_or(office::OfficePendingAction{}).id;
  };
  const std::string new_docx =
      propose(Kind::write_docx, path("out/new.docx"), {{"markdown", "# Заголовок\nтекст"}, {"title", "Новый"}});
  const std::string over_docx = propose(Kind::write_docx, path("docs/other.docx"), {{"markdown", "заменён"}});
  // The payload has a string where a list of sheets belongs. It is stored all the same and fails
  // only on approval, when it is decoded.
  const std::string bad_sheets = propose(Kind::write_xlsx, path("out/bad.xlsx"), {{"sheets", "не список"}});
  const std::string cells =
      propose(Kind::patch_xlsx, path("docs/book.xlsx"), {{"edits", {{{"cell", "B2"}, {"value", "7"}}}}});
  // No moves are given, so they have to be worked out from the folder on approval; the result
  // further down is three files moved.
  const std::string organise = propose(Kind::organize_folder, path("inbox"), {{"moves", nullptr}});
  const std::string declined = propose(Kind::write_docx, path("out/declined.docx"), {{"markdown", "нет"}});

  // The list looks at the disk now: the new document's file appears after the proposal.
  files.write("out/new.docx", "a file that came later");
  const json listed = ok("tolva_office_list_pending", json::object());
  ASSERT_EQ(listed.size(), 6u);
  // The list keeps the order of the proposals, so index 0 is the new document and index 4 the
  // folder.
  EXPECT_EQ(listed[0]["id"], new_docx);
  EXPECT_EQ(listed[0]["overwrites_existing"], true);
  EXPECT_EQ(listed[4]["overwrites_existing"], false) << "a folder is no file";
  // Removed again so that the approval below writes a new file. Otherwise a copy would be kept,
  // and the check for a null backup_path would fail.
  fs::remove(path("out/new.docx"));

  auto resolve = [&](const std::string& action, bool approve) {
    return call("tolva_office_resolve_pending", {{"actionId", action}, {"approve", approve}});
  };
  const json written = resolve(new_docx, true)["ok"];
  EXPECT_EQ(written["status"], "executed");
  // The two blocks are the heading and the line below it; the title is not counted.
  EXPECT_EQ(written["result_summary"], "записан .docx (2 блоков)");
  EXPECT_TRUE(written["backup_path"].is_null());
  EXPECT_TRUE(written["decided_at"].get<std::string>().ends_with("+00:00"));
  EXPECT_TRUE(fs::is_regular_file(path("out/new.docx")));

  const json replaced = resolve(over_docx, true)["ok"];
  ASSERT_TRUE(replaced["backup_path"].is_string()) << replaced.dump();
  EXPECT_TRUE(fs::is_regular_file(replaced["backup_path"].get<std::string>()));

  // An approval that fails must not use up the action. It is not marked as done, and the list near
  // the end still holds it.
  const std::string decode = error_of(resolve(bad_sheets, true));
  EXPECT_TRUE(decode.starts_with("некорректный payload sheets: ")) << decode;
  EXPECT_FALSE(fs::exists(path("out/bad.xlsx")));

  const json patched = resolve(cells, true)["ok"];
  const std::string result = patched["result_summary"];
  // The middle of a backup's name is not known in advance, so the summary is checked twice: first
  // for the folder and the start of the name, then in full against the backup_path of the same
  // answer.
  EXPECT_TRUE(result.starts_with("обновлён .xlsx (правок: 1, бэкап: " + path("docs/.tolva-backups").string() + "/book.xlsx."))
      << result;
  EXPECT_EQ(result, "обновлён .xlsx (правок: 1, бэкап: " + patched["backup_path"].get<std::string>() + ")");

  EXPECT_EQ(resolve(organise, true)["ok"]["result_summary"], "перемещено файлов: 3");

  const json rejected = resolve(declined, false)["ok"];
  EXPECT_EQ(rejected["status"], "rejected");
  EXPECT_EQ(rejected["result_summary"], "отклонено владельцем");
  EXPECT_FALSE(fs::exists(path("out/declined.docx")));

  // A decision is final in each direction tried: approved twice, approved and then rejected,
  // rejected and then approved. The error is the same, whichever decision came first.
  for (const auto& [action, approve] : std::vector<std::pair<std::string, bool>>{
           {new_docx, true}, {new_docx, false}, {declined, true}}) {
    EXPECT_EQ(error_of(resolve(action, approve)), "офисная заявка " + action + " уже обработана");
  }
  EXPECT_EQ(error_of(resolve("off-1-1", true)), "офисная заявка off-1-1 не найдена");
  const json waiting = ok("tolva_office_list_pending", json::object());
  ASSERT_EQ(waiting.size(), 1u) << "only the action whose payload failed still waits";
  EXPECT_EQ(waiting[0]["id"], bad_sheets);

  // A damaged store is set aside, never lost; the command finds nothing in it.
  { std::ofstream(office::office_pending_path(persona), std::ios::trunc) << "[{\"id\": "; }
  // The store was cut off in the middle of an object, so it no longer parses. The command answers
  // with an empty list instead of an error, and the action that was still waiting is now unknown.
  EXPECT_EQ(ok("tolva_office_list_pending", json::object()), json::array());
  EXPECT_EQ(error_of(resolve(bad_sheets, false)), "офисная заявка " + bad_sheets + " не найдена");
  bool set_aside = false;
  // The set-aside file has a varying ending after "corrupt-", so it is looked for by its
  // beginning.
  for (const auto& e : fs::directory_iterator(persona)) {
    set_aside |= e.path().filename().string().starts_with("office-pending.json.corrupt-");
  }
  EXPECT_TRUE(set_aside);
  // The decision has no default: without "approve" the command is refused and treated as neither a
  // yes nor a no.
  EXPECT_EQ(error_of(call("tolva_office_resolve_pending", {{"actionId", bad_sheets}})),
            "invalid args `approve` for command `tolva_office_resolve_pending`: missing required key `approve`");
}

// The path an agent's tool server and the window share: what the SDK client proposes (nothing
// written) is listed and approved here, each id by two commands at once, and opens in python-docx
// and openpyxl.
TEST_F(OfficeCommands, ProposalsOfTheToolServerAreApprovedHereOnceEach) {
  if (!tolva::testing::sdk_client_available()) GTEST_SKIP() << "run scripts/install-deps for the SDK client";
  const std::string markdown =
      "# Отчёт за квартал\n\nВыручка выросла.\n\n## Таблица\n\n| Статья | Сумма |\n|---|---|\n| Аренда | 100 |\n| Связь | 25,5 |\n";
  const json sheet =
      json::parse(R"({"name": "Итоги", "rows": [["Статья", "Сумма"], ["Аренда", "100"], ["Связь", "25,5"]], "sum_columns": [1]})");
  tolva::testing::SdkClientPlan plan;
  // The tool server gets the root and persona folder of the running driver, so its proposals land
  // in the very store the driver lists.
  plan.server_args = {"--root", seeded.root().string(), "--persona-dir", seeded.persona().string()};
  plan.server_env = {{"TOLVA_KEYSTORE", "test-file"}, {"HOME", files.root().string()}};
  plan.cwd = files.root();
  plan.calls = {{{"name", "office_write_docx"},
                 {"arguments", {{"path", text("out/quarter.docx")}, {"title", "Квартал"}, {"markdown", markdown}}}},
                {{"name", "office_write_xlsx"}, {"arguments", {{"path", text("out/quarter.xlsx")}, {"sheets", json::array({sheet})}}}}};
  auto report = tolva::testing::run_sdk_client(plan);
  ASSERT_TRUE(report) << report.error();
  for (const json& result : report->at("results")) EXPECT_FALSE(tolva::testing::result_is_error(result)) << result;
  EXPECT_FALSE(fs::exists(path("out"))) << "a proposal writes nothing";

  const json listed = ok("tolva_office_list_pending", json::object());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["summary"], "Создать Word " + text("out/quarter.docx"));
  EXPECT_EQ(listed[1]["summary"], "Создать Excel " + text("out/quarter.xlsx") + " (листов: 1)");

  // Both ids twice, all four commands in flight at once on the driver's pool.
  std::vector<std::pair<int, std::string>> sent;
  // The requests go out as document, workbook, document, workbook, without waiting in between, so
  // two approvals of one action can meet.
  for (int round = 0; round < 2; ++round) {
    for (const json& action : listed) {
      driver->send({{"id", ++id}, {"cmd", "tolva_office_resolve_pending"},
                    {"args", {{"actionId", action["id"]}, {"approve", true}}}});
      sent.emplace_back(id, action["id"].get<std::string>());
    }
  }
  std::map<std::string, int> executed, taken;
  // Answers are fetched by id because they may arrive in any order. Which of the two approvals
  // wins is not fixed, so results are counted for each action and not for each request.
  for (const auto& [call_id, action] : sent) {
    const json answer = driver->answer(call_id);
    if (answer.contains("ok")) {
      ++executed[action];
    } else {
      EXPECT_EQ(error_of(answer), "офисная заявка " + action + " уже обработана");
      ++taken[action];
    }
  }
  for (const json& action : listed) {
    // The map yields zero for an action never counted, so one that was not executed fails here
    // too. Of the two approvals, one must do the work and the other must be told that it is
    // already handled.
    EXPECT_EQ(executed[action["id"]], 1);
    EXPECT_EQ(taken[action["id"]], 1);
  }
  EXPECT_FALSE(fs::exists(path("out/.tolva-backups"))) << "a file written twice would have left a copy";

  const json docx = json::parse(tolva::testing::python_docx_dump(path("out/quarter.docx")));
  const std::string paragraphs = docx["paragraphs"].dump();
  EXPECT_NE(paragraphs.find(R"(["Heading 1","Отчёт за квартал"])"), std::string::npos) << paragraphs;
  EXPECT_NE(paragraphs.find(R"(["Heading 2","Таблица"])"), std::string::npos) << paragraphs;
  // In the Word table the amounts stay text as written, "25,5" included, while the workbook below
  // stores them as numbers.
  EXPECT_EQ(docx["tables"], json::parse(R"([[["Статья","Сумма"],["Аренда","100"],["Связь","25,5"]]])"));

  const json xlsx = json::parse(tolva::testing::python_xlsx_dump(path("out/quarter.xlsx")));
  ASSERT_EQ(xlsx.size(), 1u);
  EXPECT_EQ(xlsx[0]["title"], "Итоги");
  const json& rows = xlsx[0]["rows"];
  // Four rows are the header, two rows of data and the total that was added. Column 1 in
  // sum_columns counts from zero and so means B, and the data lies in rows 2 and 3, which gives
  // the formula =SUM(B2:B3).
  ASSERT_EQ(rows.size(), 4u) << rows.dump();
  EXPECT_EQ(rows[1][1], 100);
  EXPECT_EQ(rows[2][1], 25.5);
  EXPECT_EQ(rows[3][0], "Итого");
  EXPECT_EQ(rows[3][1], "=SUM(B2:B3)");
}

}  // namespace
}  // namespace tolva::shell
