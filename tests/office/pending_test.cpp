// Pending office actions on real files: ids, the stored form and its damaged or unreadable
// variants, creation refusals, approval of every kind with its outcome and backup, the failures
// that leave an action waiting, rejection, listing, and threads that create and decide at once.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/json_write.h"
#include "fixtures.h"
#include "office/atomic_write.h"
#include "office/docx_writer.h"
#include "office/folder_scan.h"
#include "office/office_pending.h"
#include "office/safe_path.h"
#include "support/file_mode.h"
#include "support/stopped_at.h"
#include "support/temp_workspace.h"

namespace tolva::office {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using tolva::testing::TempWorkspace;

// 2025-01-14T09:30:15.123Z
const ManualClock kClock(TimePoint(std::chrono::milliseconds(1736847015123)));
// The id is "off-", the clock's time in milliseconds and a counter. kClock stands still, so ids
// made with it differ in the counter alone.
constexpr const char* kId1 = "off-1736847015123-1";

// Each test gets a new fixture and with it an empty workspace. The store does not exist until a
// test creates an action or writes the file by hand, which lets tests start from a missing,
// damaged or edited store.
class OfficePending : public ::testing::Test {
 protected:
  TempWorkspace ws;
  // The paths are built from the members above them, and members are initialised in the order of
  // declaration, so ws must stay first and persona before store.
  fs::path persona = ws.path("personas/vela");
  fs::path store = persona / "office-pending.json";

  // Creates an action that is expected to be accepted. A refusal is reported as a test failure and
  // an empty action is returned, so the test goes on without reading a value that is not there.
  // Tests that expect a refusal call create_office_pending themselves.
  OfficePendingAction create(OfficePendingKind kind, const fs::path& target, ordered_json payload) {
    auto created = create_office_pending(persona, kind, target.string(), "заявка", std::move(payload), kClock);
    EXPECT_TRUE(created.has_value()) << created.error();
    return created.value_or(OfficePendingAction{});
  }
  // Success gives a text that is no error message, so an approval that should have been refused
  // shows up as a plain mismatch in the comparison.
  std::string approve_error(const std::string& id) {
    auto r = approve_office_pending(persona, id, kClock);
    return r ? "<approved>" : r.error();
  }
  // Reads the status as the file holds it. list_office_pending will not do here, since it shows an
  // interrupted action as waiting while the file still says "executing".
  OfficePendingStatus status_of(const std::string& id) {
    for (const auto& a : load_office_pending_all(persona)) {
      if (a.id == id) return a.status;
    }
    // ADD_FAILURE records the failure but does not leave the function, so some status still has to
    // be returned.
    ADD_FAILURE() << "no action " << id;
    return OfficePendingStatus::rejected;
  }
};

TEST_F(OfficePending, IdsAreCountedUnderTheLockAndMovedPastTakenOnes) {
  const fs::path doc = ws.path("docs/a.docx");
  EXPECT_EQ(create(OfficePendingKind::write_docx, doc, {}).id, kId1) << "the first action of a missing store";
  create(OfficePendingKind::write_docx, doc, {});
  create(OfficePendingKind::write_docx, doc, {});
  // The counter starts from the number of stored actions plus one: three are stored, so the fourth
  // gets 4.
  EXPECT_EQ(create(OfficePendingKind::write_docx, doc, {}).id, "off-1736847015123-4");
  // A store of one action whose id already ends in "-2": the next id moves past it.
  ws.write("personas/vela/office-pending.json",
           R"([{"id":"off-1736847015123-2","kind":"write_docx","status":"executed","target_path":"/x.docx",
               "summary":"s","overwrites_existing":false,"created_at":"t","payload":null}])");
  // One action is stored, so counting proposes 2. That id is taken, and the counter moves on to 3.
  EXPECT_EQ(create(OfficePendingKind::write_docx, doc, {}).id, "off-1736847015123-3");
}

TEST_F(OfficePending, StoredFormIsPrivateIndentedAndInFieldOrder) {
  const fs::path doc = ws.write("docs/old.docx", "x");
  const OfficePendingAction action = create(OfficePendingKind::patch_docx, doc, ordered_json{{"edits", json::array()}});
  // The store holds the text of the owner's documents in its payloads, so only the owner may read
  // or write it.
  EXPECT_EQ(tolva::testing::mode_of(store), 0600);
  // The undecided fields are written as null rather than left out, overwrites_existing is true
  // because old.docx is on the disk, and no line end follows the closing bracket. The comparison
  // is by bytes, so a change in field order or indentation fails here.
  const std::string expected = "[\n  {\n    \"id\": \"" + std::string(kId1) +
                               "\",\n    \"kind\": \"patch_docx\",\n    \"status\": \"pending_approval\",\n"
                               "    \"target_path\": \"" + doc.string() + "\",\n    \"summary\": \"заявка\",\n"
                               "    \"overwrites_existing\": true,\n    \"created_at\": \"2025-01-14T09:30:15.123+00:00\",\n"
                               "    \"decided_at\": null,\n    \"result_summary\": null,\n    \"payload\": {\n"
                               "      \"edits\": []\n    }\n  }\n]";
  EXPECT_EQ(ws.read("personas/vela/office-pending.json"), expected);
  EXPECT_EQ(jsonio::write_compact(to_json(action)),
            R"({"id":")" + std::string(kId1) + R"(","kind":"patch_docx","status":"pending_approval","target_path":")" +
                doc.string() + R"(","summary":"заявка","overwrites_existing":true,"created_at":"2025-01-14T09:30:15.123+00:00","decided_at":null,"result_summary":null,"payload":{"edits":[]}})");

  // Read back without the optional keys, with unknown keys; a target given relative is stored
  // absolute, so the program that approves writes where the one that asked meant.
  ws.write("personas/vela/office-pending.json",
           R"([{"id":"a","kind":"organize_folder","status":"rejected","target_path":"/d","summary":"s",
               "overwrites_existing":false,"created_at":"t","payload":[1],"extra":1}])");
  // The missing decided_at reads as no value, the unknown key is ignored, and the payload may be
  // any JSON value, here a list.
  auto read = load_office_pending_all(persona);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].decided_at, std::nullopt);
  EXPECT_EQ(read[0].payload, ordered_json::array({1}));
  const fs::path here = fs::current_path();
  // The working directory belongs to the whole process, so it is put back right after the one call
  // that needs it. Otherwise later tests would resolve relative paths inside a workspace that is
  // already gone.
  fs::current_path(ws.root());
  const OfficePendingAction relative = create(OfficePendingKind::write_docx, "docs/new.docx", {});
  fs::current_path(here);
  EXPECT_EQ(relative.target_path, ws.path("docs/new.docx").string());
}

TEST_F(OfficePending, DamagedStoresAreSetAsideAndUnreadableOnesNeverOverwritten) {
  const fs::path doc = ws.path("a.docx");
  // One bad entry makes the whole store damaged. The variants are a missing payload, an unknown
  // kind, an unknown status, a top level that is no list, a list cut short, and bytes that are no
  // JSON at all.
  const std::vector<std::string> damaged = {
      R"([{"id":"a","kind":"write_docx","status":"pending_approval","target_path":"/a","summary":"s",
          "overwrites_existing":false,"created_at":"t"}])",  // no payload
      R"([{"id":"a","kind":"rename","status":"pending_approval","target_path":"/a","summary":"s",
          "overwrites_existing":false,"created_at":"t","payload":{}}])",
      R"([{"id":"a","kind":"write_docx","status":"done","target_path":"/a","summary":"s",
          "overwrites_existing":false,"created_at":"t","payload":{}}])",
      R"({"not": "a list"})", "[1,", "\xff\xfe",
  };
  for (const std::string& text : damaged) {
    // Each variant has its own workspace, so the count of set-aside files below belongs to this
    // variant alone.
    TempWorkspace fresh;
    const fs::path dir = fresh.path("p");
    fresh.write("p/office-pending.json", text);
    EXPECT_TRUE(load_office_pending_all(dir).empty()) << text;
    // Several of the damaged texts do contain an action "a". It is still not found, because
    // nothing is salvaged from a store that fails to read as a whole.
    EXPECT_EQ(reject_office_pending(dir, "a", kClock).error(), "офисная заявка a не найдена") << text;
    auto created = create_office_pending(dir, OfficePendingKind::write_docx, doc.string(), "s", {}, kClock);
    ASSERT_TRUE(created.has_value()) << created.error();
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().filename().string().starts_with("office-pending.json.corrupt-")) aside.push_back(e.path());
    }
    ASSERT_EQ(aside.size(), 1u) << text << ": set aside once, by the first change";
    // The damaged text is kept byte for byte under the new name, so what it held can still be
    // recovered by hand.
    EXPECT_EQ(fresh.read(fs::relative(aside[0], fresh.root()).string()), text);
    // The store starts afresh with the new action as its single entry.
    EXPECT_EQ(load_office_pending_all(dir).size(), 1u);
  }

  // A store that cannot be read is left as it is and the change fails with the read error.
  fs::create_directories(store);
  auto refused = create_office_pending(persona, OfficePendingKind::write_docx, doc.string(), "s", {}, kClock);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "чтение " + store.string() + ": не обычный файл");
  EXPECT_TRUE(fs::is_directory(store));
  // Listing has no way to report an error, so an unreadable store looks like an empty one here;
  // the change above is what names the cause.
  EXPECT_TRUE(list_office_pending(persona, std::nullopt).empty());
}


TEST_F(OfficePending, WhatAKilledWriterLeftIsClearedByTheNextChange) {
  create(OfficePendingKind::write_docx, ws.path("d/a.docx"), {});
  // The temporaries of two writers killed before their rename, and files that only look alike.
  ws.write("personas/vela/.office-pending.json.tmp-Ab12Cd", "[]");
  // The two files to be cleared end in six characters after "tmp-". The next one has five and the
  // one after belongs to another file name, so both of those must survive.
  ws.write("personas/vela/.office-pending.json.tmp-zz99Q0", "[");
  ws.write("personas/vela/.office-pending.json.tmp-short", "x");
  ws.write("personas/vela/.notes.json.tmp-Ab12Cd", "x");
  create(OfficePendingKind::write_docx, ws.path("d/b.docx"), {});
  // The lock file stays beside the store between changes; of the temporaries just the two
  // lookalikes remain.
  EXPECT_EQ(tolva::testing::relative_tree(persona),
            (std::vector<std::string>{".notes.json.tmp-Ab12Cd", ".office-pending.json.tmp-short", "office-pending.json",
                                      "office-pending.json.lock"}));
  // The leftovers are deleted without being read: both actions come from the store itself.
  EXPECT_EQ(load_office_pending_all(persona).size(), 2u);
}

// Actions are never removed, so the store only grows: one past 64 MB is still read, listed and
// added to. Its bulk is white space before the entry, which the reader passes over quickly; a
// 64 MB text value would take the test many seconds under the sanitizers.
TEST_F(OfficePending, AStoreGrownPastSixtyFourMegabytesStaysInUse) {
  // 65 << 20 is 68157440 spaces, just over the 67108864 bytes of 64 MB, so any limit at that size
  // would stop the read.
  ws.write("personas/vela/office-pending.json",
           "[" + std::string(65u << 20, ' ') +
               R"({"id":"big","kind":"write_docx","status":"pending_approval","target_path":"/big.docx",
               "summary":"s","overwrites_existing":false,"created_at":"t","payload":{"markdown":"# Отчёт"}}])");
  const auto stored = list_office_pending(persona, std::nullopt);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].id, "big");
  // Adding an action reads the whole store and writes it again, so this covers the large file in
  // both directions.
  auto created = create_office_pending(persona, OfficePendingKind::write_docx, ws.path("next.docx").string(), "s", {}, kClock);
  ASSERT_TRUE(created.has_value()) << created.error();
  const auto listed = list_office_pending(persona, OfficePendingStatus::pending_approval);
  ASSERT_EQ(listed.size(), 2u);
  // The old entry keeps its place before the new one, and its payload comes through the rewrite
  // unchanged.
  EXPECT_EQ(listed[0].id, "big");
  EXPECT_EQ(listed[0].payload, json({{"markdown", "# Отчёт"}}));
}

TEST_F(OfficePending, CreationChecksThePathAndLooksForAFileThere) {
  auto refused = create_office_pending(persona, OfficePendingKind::write_docx, "/etc/x.docx", "s", {}, kClock);
  ASSERT_FALSE(refused.has_value());
  // The refusal is the path check's own message, passed on without additions.
  EXPECT_EQ(refused.error(), resolve_safe_office_path("/etc/x.docx").error());
  EXPECT_FALSE(fs::exists(store)) << "nothing stored";
  fs::create_directories(ws.path("folder"));
  ws.write("file.xlsx", "x");
  fs::create_symlink(ws.path("file.xlsx"), ws.path("link.xlsx"));
  // The folder exists, yet organising it does not count as overwriting. For the other kinds the
  // flag says whether a file is there, and a link to a file counts as one.
  EXPECT_FALSE(create(OfficePendingKind::organize_folder, ws.path("folder"), {}).overwrites_existing);
  EXPECT_FALSE(create(OfficePendingKind::write_xlsx, ws.path("new.xlsx"), {}).overwrites_existing);
  EXPECT_TRUE(create(OfficePendingKind::write_xlsx, ws.path("file.xlsx"), {}).overwrites_existing);
  EXPECT_TRUE(create(OfficePendingKind::write_xlsx, ws.path("link.xlsx"), {}).overwrites_existing);
}

TEST_F(OfficePending, APersonasOwnFilesAreNeverWrittenOver) {
  ws.write("personas/vela/identity.yaml", "name: vela\n");
  const std::string identity = ws.read("personas/vela/identity.yaml");
  struct Case {
    OfficePendingKind kind;
    const char* target;  // below the workspace
    bool refused;
  };
  // Inside the persona's folder a target is accepted when its extension fits the kind, in either
  // letter case: a workbook may not be written to отчёт.docx, while отчёт.DOCX is fine for a
  // document. Most of these files do not exist, so the rule goes by the path and not by what is on
  // the disk. Outside the folder, as with notes.txt, the extension does not matter, and organising
  // a subfolder is allowed.
  const Case cases[] = {
      {OfficePendingKind::write_docx, "personas/vela/office-pending.json", true},
      {OfficePendingKind::write_docx, "personas/vela/identity.yaml", true},
      {OfficePendingKind::write_xlsx, "personas/vela/shell-home/mcp-office.json", true},
      {OfficePendingKind::patch_xlsx, "personas/vela/memory.db", true},
      {OfficePendingKind::write_xlsx, "personas/vela/отчёт.docx", true},
      {OfficePendingKind::write_docx, "personas/vela/отчёт.DOCX", false},
      {OfficePendingKind::patch_xlsx, "personas/vela/files/книга.xlsx", false},
      {OfficePendingKind::write_docx, "notes.txt", false},
      {OfficePendingKind::organize_folder, "personas/vela/files", false},
  };
  for (const Case& c : cases) {
    auto created = create_office_pending(persona, c.kind, ws.path(c.target).string(), "s", {}, kClock);
    EXPECT_EQ(created.has_value(), !c.refused) << c.target;
    // EXPECT_EQ does not stop the test, so the error is read only when there is one.
    if (c.refused && !created) {
      EXPECT_EQ(created.error(), "файл персоны защищён от записи: " + ws.path(c.target).string());
    }
  }
  // One stored before the rule, or edited in the file since, is refused at approval.
  const OfficePendingAction stored = create(OfficePendingKind::write_docx, ws.path("d/a.docx"), {{"markdown", "x"}});
  // The accepted cases above are stored too, so the action to edit is the last in the list. Plain
  // json writes its keys in alphabetical order, which is fine because the store is read by key.
  json edited = json::parse(ws.read("personas/vela/office-pending.json"));
  edited.back()["target_path"] = ws.path("personas/vela/identity.yaml").string();
  ws.write("personas/vela/office-pending.json", edited.dump());
  // The path is checked again when the action is approved, not just when it is created, and a
  // refusal there leaves both the file and the action as they were.
  EXPECT_EQ(approve_error(stored.id), "файл персоны защищён от записи: " + ws.path("personas/vela/identity.yaml").string());
  EXPECT_EQ(ws.read("personas/vela/identity.yaml"), identity);
  EXPECT_EQ(status_of(stored.id), OfficePendingStatus::pending_approval);
}

TEST_F(OfficePending, ApprovalCarriesEachKindOutAndNamesItsBackup) {
  const auto& fx = testing::office_fixtures();
  const fs::path docx = ws.path("d/report.docx");
  fs::create_directories(docx.parent_path());
  fs::copy_file(fx.py_docx, docx);
  const fs::path book = ws.path("d/book.xlsx");
  fs::copy_file(fx.py_xlsx, book);
  // The owner's own files under names no writer would choose: the title promised a copy of each.
  const fs::path notes = ws.write("d/notes.txt", "мои заметки");
  const fs::path plan = ws.write("d/plan.md", "# План");
  struct Case {
    std::string name;
    OfficePendingKind kind;
    fs::path target;
    ordered_json payload;
    std::string summary;  // "{backup}" stands for the backup's path
    bool backup;
  };
  // The order matters: the second case writes over the new.docx that the first one created, which
  // is why it expects a backup. The counts come from the content: "# Раз\nдва" is a heading and a
  // paragraph, so 2 blocks, and the title is not among them.
  const std::vector<Case> cases = {
      {"docx: a title that is no text is none, no markdown is an empty body", OfficePendingKind::write_docx,
       ws.path("d/new.docx"), {{"title", 5}}, "записан .docx (0 блоков)", false},
      {"docx over a file: the writer's copy", OfficePendingKind::write_docx, ws.path("d/new.docx"),
       {{"title", "Т"}, {"markdown", "# Раз\nдва"}}, "записан .docx (2 блоков)", true},
      {"xlsx", OfficePendingKind::write_xlsx, ws.path("d/new.xlsx"),
       {{"sheets", ordered_json::parse(R"([{"name": "Лист", "rows": [["a", "b"], ["1", "2"]], "sum_columns": [1]}])")}},
       "записан .xlsx (1 листов, 2 строк)", false},
      {"docx over a text file: a copy of the text", OfficePendingKind::write_docx, notes, {{"markdown", "# Раз"}},
       "записан .docx (1 блоков)", true},
      {"xlsx over a Markdown file: a copy of it", OfficePendingKind::write_xlsx, plan,
       {{"sheets", ordered_json::parse(R"([{"name": "Лист", "rows": [["a"]]}])")}}, "записан .xlsx (1 листов, 1 строк)", true},
      {"patch docx", OfficePendingKind::patch_docx, docx, {{"edits", ordered_json::array({{{"append", true}, {"replace", "конец"}}})}},
       "обновлён .docx (правок: 1, бэкап: {backup})", true},
      {"patch xlsx", OfficePendingKind::patch_xlsx, book, {{"edits", ordered_json::array({{{"cell", "B7"}, {"value", "5"}}})}},
       "обновлён .xlsx (правок: 1, бэкап: {backup})", true},
  };
  for (const Case& c : cases) {
    const OfficePendingAction action = create(c.kind, c.target, c.payload);
    auto approved = approve_office_pending(persona, action.id, kClock);
    ASSERT_TRUE(approved.has_value()) << c.name << ": " << approved.error();
    std::string summary = c.summary;
    // The backup's name is known only after the approval, so the eight characters of "{backup}"
    // are replaced by the path that was returned. If none came back, the "?" makes the comparison
    // fail.
    if (auto at = summary.find("{backup}"); at != std::string::npos) summary.replace(at, 8, approved->backup_path.value_or("?"));
    EXPECT_EQ(approved->action.result_summary, summary) << c.name;
    EXPECT_EQ(approved->action.status, OfficePendingStatus::executed);
    EXPECT_EQ(approved->action.decided_at, "2025-01-14T09:30:15.123+00:00");
    EXPECT_EQ(approved->action.overwrites_existing, c.backup) << c.name << ": as the disk stood at approval";
    ASSERT_EQ(approved->backup_path.has_value(), c.backup) << c.name;
    if (c.backup) {
      EXPECT_TRUE(fs::is_regular_file(*approved->backup_path)) << c.name;
      // Backups lie in a .tolva-backups folder beside the target, so the files of d/ all share
      // one.
      EXPECT_EQ(fs::path(*approved->backup_path).parent_path(), c.target.parent_path() / ".tolva-backups");
    }
    EXPECT_EQ(status_of(action.id), OfficePendingStatus::executed);
    const json decision = json::parse(jsonio::write_compact(to_json(*approved)));
    EXPECT_EQ(decision.at("backup_path"), c.backup ? json(*approved->backup_path) : json(nullptr));
    // The ten fields of a stored action plus backup_path, which is present as null when no backup
    // was made.
    EXPECT_EQ(decision.size(), 11u);
  }
  const json read = json::parse(testing::python_docx_dump(docx));
  EXPECT_EQ(read["paragraphs"].back()[1], "конец");
  for (const auto& [file, old] : {std::pair{notes, "мои заметки"}, std::pair{plan, "# План"}}) {
    std::vector<std::string> kept;
    // The folder also holds copies of the other documents, so they are sorted out by name. Exactly
    // one copy of each file must remain, with the text it had before the approval.
    for (const auto& e : fs::directory_iterator(ws.path("d/.tolva-backups"))) {
      if (is_backup_file_name_of(file, e.path().filename().string())) kept.push_back(ws.read(fs::relative(e.path(), ws.root()).string()));
    }
    EXPECT_EQ(kept, std::vector<std::string>{old}) << file;
  }
}

TEST_F(OfficePending, OrganisingRunsThePlanTheOwnerSawCounted) {
  const fs::path folder = ws.path("inbox");
  ws.write("inbox/a.pdf", "a");
  ws.write("inbox/b.jpg", "b");
  auto scan = scan_folder(folder.string(), kClock);
  ASSERT_TRUE(scan.has_value()) << scan.error();
  ASSERT_EQ(scan->planned_moves.size(), 2u);
  // The plan counted one move; a file that came since stays where it is.
  const ordered_json one_move = to_json(std::vector<FolderMove>{scan->planned_moves[0]});
  // The value under "moves" is an object and not a list of moves, so it is passed over and
  // "planned_moves" is used.
  const OfficePendingAction action =
      create(OfficePendingKind::organize_folder, folder, {{"moves", {{"bad", true}}}, {"planned_moves", one_move}});
  auto approved = approve_office_pending(persona, action.id, kClock);
  ASSERT_TRUE(approved.has_value()) << approved.error();
  EXPECT_EQ(approved->action.result_summary, "перемещено файлов: 1");
  // Moving files replaces nothing, so there is no backup to name.
  EXPECT_EQ(approved->backup_path, std::nullopt);
  EXPECT_FALSE(fs::exists(folder / scan->planned_moves[0].from));
  EXPECT_TRUE(fs::exists(folder / scan->planned_moves[1].from));
  // Without either list the folder is planned afresh.
  const OfficePendingAction fresh = create(OfficePendingKind::organize_folder, folder, {{"moves", nullptr}});
  auto again = approve_office_pending(persona, fresh.id, kClock);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->action.result_summary, "перемещено файлов: 1");
}

TEST_F(OfficePending, FailuresLeaveTheActionWaiting) {
  const fs::path doc = ws.path("d/one.docx");
  ASSERT_TRUE(write_docx_file(doc, std::nullopt, "один").has_value());
  // Each of these actions fails for its own reason: no sheets at all, edits that are a text, a
  // cell given as a number, and a well-formed edit for a paragraph that is not there. Creation
  // accepts them all, since the payload is first examined at approval.
  const OfficePendingAction no_sheets = create(OfficePendingKind::write_xlsx, ws.path("d/x.xlsx"), ordered_json::object());
  const OfficePendingAction bad_docx = create(OfficePendingKind::patch_docx, doc, {{"edits", "x"}});
  const OfficePendingAction bad_xlsx = create(OfficePendingKind::patch_xlsx, doc, {{"edits", ordered_json::array({{{"cell", 1}}})}});
  const OfficePendingAction failing = create(OfficePendingKind::patch_docx, doc,
                                             {{"edits", ordered_json::array({{{"paragraph_index", 9}, {"replace", "x"}}})}});
  const OfficePendingAction moved = create(OfficePendingKind::write_docx, ws.path("d/ok.docx"), {});
  // rfind with position 0 equals 0 only when the text starts with the prefix. The rest of the
  // message describes the JSON problem and is left open.
  ASSERT_EQ(approve_error(no_sheets.id).rfind("некорректный payload sheets: ", 0), 0u) << approve_error(no_sheets.id);
  ASSERT_EQ(approve_error(bad_docx.id).rfind("некорректный payload edits (.docx): ", 0), 0u);
  ASSERT_EQ(approve_error(bad_xlsx.id).rfind("некорректный payload edits (.xlsx): ", 0), 0u);
  // This payload is valid, so the failure comes from the patch itself: the document has one
  // paragraph and index 9 is past it.
  EXPECT_EQ(approve_error(failing.id), "абзац с индексом 9 не найден (всего 1)");
  EXPECT_FALSE(fs::exists(ws.path("d/x.xlsx")));
  EXPECT_FALSE(fs::exists(ws.path("d/.tolva-backups"))) << "a failed patch makes no backup";

  // A target edited in the file to a protected place is refused at approval.
  json stored = json::parse(ws.read("personas/vela/office-pending.json"));
  // Actions are stored in the order they were created, so index 4 is the fifth one, the write to
  // d/ok.docx.
  stored[4]["target_path"] = "/etc/ok.docx";
  ws.write("personas/vela/office-pending.json", stored.dump());
  EXPECT_EQ(approve_error(moved.id), resolve_safe_office_path("/etc/ok.docx").error());

  // A failed approval must not leave the action marked as being carried out or store its error as
  // a result; otherwise the owner could not correct the cause and approve again.
  for (const auto& a : load_office_pending_all(persona)) {
    EXPECT_EQ(a.status, OfficePendingStatus::pending_approval) << a.id;
    EXPECT_EQ(a.result_summary, std::nullopt) << a.id;
  }
  EXPECT_EQ(list_office_pending(persona, OfficePendingStatus::pending_approval).size(), 5u);
  // A waiting action can still be rejected.
  auto rejected = reject_office_pending(persona, failing.id, kClock);
  ASSERT_TRUE(rejected.has_value()) << rejected.error();
  EXPECT_EQ(rejected->status, OfficePendingStatus::rejected);
  EXPECT_EQ(rejected->result_summary, "отклонено владельцем");
  EXPECT_EQ(rejected->decided_at, "2025-01-14T09:30:15.123+00:00");
}

TEST_F(OfficePending, DecidedActionsStayDecided) {
  const OfficePendingAction a = create(OfficePendingKind::write_docx, ws.path("a.docx"), {});
  const OfficePendingAction b = create(OfficePendingKind::write_docx, ws.path("b.docx"), {});
  ASSERT_TRUE(approve_office_pending(persona, a.id, kClock).has_value());
  ASSERT_TRUE(reject_office_pending(persona, b.id, kClock).has_value());
  // Both decisions are tried on both actions, so neither an approved nor a rejected one can be
  // decided a second time either way.
  for (const std::string& id : {a.id, b.id}) {
    EXPECT_EQ(approve_error(id), "офисная заявка " + id + " уже обработана");
    EXPECT_EQ(reject_office_pending(persona, id, kClock).error(), "офисная заявка " + id + " уже обработана");
  }
  // An unknown id has its own message, distinct from the one for an action already decided.
  EXPECT_EQ(approve_error("off-nope"), "офисная заявка off-nope не найдена");
  EXPECT_FALSE(fs::exists(ws.path("b.docx"))) << "rejecting writes nothing but the store";
}

// An approval under way holds the decisions lock: its action is neither listed as waiting nor
// decided again, and a second approval waits for the first and then finds it taken.
TEST_F(OfficePending, AnActionUnderWayIsNeitherListedNorDecidedAgain) {
  const OfficePendingAction c = create(OfficePendingKind::write_docx, ws.path("c.docx"), {});
  json stored = json::parse(ws.read("personas/vela/office-pending.json"));
  // Puts the file in the state an approval leaves while it works, without running one. The thread
  // below plays the rest of that approval.
  stored[0]["status"] = "executing";
  ws.write("personas/vela/office-pending.json", stored.dump());
  // "locked" tells the test that the thread holds the decisions lock, and "finish" lets the thread
  // go on. They are declared before the thread, which joins when destroyed, so they outlive it.
  std::promise<void> locked, finish;
  std::jthread approver([&] {
    auto decisions = lock_office_decisions(persona);
    ASSERT_TRUE(decisions.has_value()) << decisions.error();
    locked.set_value();
    finish.get_future().wait();
    // The outcome is written while the lock is still held; it is released when the lambda returns.
    // The test does not touch "stored" in the meantime, so the two threads do not share it at the
    // same time.
    stored[0]["status"] = "executed";
    ws.write("personas/vela/office-pending.json", stored.dump());
  });
  locked.get_future().wait();
  // The lock is held, so "executing" means real work in progress and the action is not offered to
  // the owner. Compare the interrupted case further down, where nobody holds the lock. Without a
  // status filter it is still listed.
  EXPECT_TRUE(list_office_pending(persona, OfficePendingStatus::pending_approval).empty());
  EXPECT_EQ(list_office_pending(persona, std::nullopt).size(), 1u);
  // Whether this call reaches the lock before or after the thread is told to finish, it gets the
  // lock only after "executed" has been written, so the result does not depend on timing.
  auto second = std::async(std::launch::async, [&] { return approve_error(c.id); });
  finish.set_value();
  EXPECT_EQ(second.get(), "офисная заявка " + c.id + " уже обработана");
  // The first approval was only played and the second was refused, so no document may appear.
  EXPECT_FALSE(fs::exists(ws.path("c.docx")));
}

// A program stopped after writing the document but before recording the outcome leaves the
// action "executing"; it is waiting again for the owner, as when the outcome cannot be stored.
TEST_F(OfficePending, AnApprovalCutShortByTheProgramStoppingIsWaitingAgain) {
  const OfficePendingAction cut = create(OfficePendingKind::write_docx, ws.path("cut.docx"), {{"markdown", "текст"}});
  const OfficePendingAction other = create(OfficePendingKind::write_docx, ws.path("other.docx"), {});
  // The approval runs in a child process that ends once the new document is in place, so the store
  // keeps the state it had at that moment and the lock goes with the process.
  ASSERT_TRUE(tolva::testing::stopped_at("rename:cut.docx", [&] { (void)approve_office_pending(persona, cut.id, kClock); }))
      << "the child stopped mid-change";
  ASSERT_TRUE(fs::exists(ws.path("cut.docx")));
  EXPECT_EQ(status_of(cut.id), OfficePendingStatus::executing);

  // No process holds the decisions lock any more, so the "executing" action is shown as waiting,
  // next to the one that was never started.
  auto listed = list_office_pending(persona, OfficePendingStatus::pending_approval);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, cut.id);
  // The interrupted run did write the document, so approving again would now replace a file, and
  // the owner is told so.
  EXPECT_TRUE(listed[0].overwrites_existing);
  // Deciding a different action is enough: any decision takes the lock first, and "executing"
  // found under it can only be the remains of a run that stopped.
  auto rejected = reject_office_pending(persona, other.id, kClock);
  ASSERT_TRUE(rejected.has_value()) << rejected.error();
  EXPECT_EQ(status_of(cut.id), OfficePendingStatus::pending_approval) << "a decision sets it waiting in the file";
  auto approved = approve_office_pending(persona, cut.id, kClock);
  ASSERT_TRUE(approved.has_value()) << approved.error();
  EXPECT_EQ(approved->action.status, OfficePendingStatus::executed);
  EXPECT_TRUE(approved->backup_path.has_value()) << "the document written before the stop is kept as a backup";
}

// A patch cut short is applied at most once: stopped before the document was replaced, it is
// approved again and applied; stopped after, its document is no longer the one it was started
// on, so approving it again is refused (an appended paragraph would come twice) and the owner
// can still reject it.
TEST_F(OfficePending, AnInterruptedPatchIsNeverAppliedTwice) {
  const fs::path doc = ws.path("d/отчёт.docx");
  ASSERT_TRUE(write_docx_file(doc, std::nullopt, "первый абзац").has_value());
  // Appending adds a paragraph each time it runs, so the number of paragraphs with this text tells
  // how often the edit was applied.
  const ordered_json append = {{"edits", ordered_json::array({{{"append", true}, {"replace", "добавлено"}}})}};
  auto paragraphs_added = [&] {
    const json read = json::parse(testing::python_docx_dump(doc));
    return std::count_if(read["paragraphs"].begin(), read["paragraphs"].end(),
                         [](const json& p) { return p[1] == "добавлено"; });
  };

  const OfficePendingAction before = create(OfficePendingKind::patch_docx, doc, append);
  // Stopped while the new content was still being written, before it took the document's place, so
  // the count stays at 0 and the action can simply be run again.
  ASSERT_TRUE(tolva::testing::stopped_at("write:отчёт.docx", [&] { (void)approve_office_pending(persona, before.id, kClock); }));
  EXPECT_EQ(paragraphs_added(), 0);
  auto redone = approve_office_pending(persona, before.id, kClock);
  ASSERT_TRUE(redone.has_value()) << redone.error();
  EXPECT_EQ(paragraphs_added(), 1);

  const OfficePendingAction after = create(OfficePendingKind::patch_docx, doc, append);
  // Stopped after the replacement: one paragraph from the first action and one from this run make
  // 2, although the store has no outcome for the second.
  ASSERT_TRUE(tolva::testing::stopped_at("rename:отчёт.docx", [&] { (void)approve_office_pending(persona, after.id, kClock); }));
  EXPECT_EQ(paragraphs_added(), 2);
  // The first action is executed by now, so the one entry is the interrupted patch.
  ASSERT_EQ(list_office_pending(persona, OfficePendingStatus::pending_approval).size(), 1u) << "still the owner's to decide";
  // The document is not the one the run started on, and the program cannot tell its own change
  // from someone else's. It refuses and leaves the check to the owner, telling them where the
  // earlier version is kept.
  const std::string refused = approve_error(after.id);
  EXPECT_EQ(refused, "офисная заявка " + after.id + " прервана во время выполнения, а " + path_text(doc) +
                         " с тех пор изменён: правки могли быть уже внесены и повторно не вносятся; проверьте документ "
                         "(прежний вид — в .tolva-backups рядом с ним) и отклоните заявку");
  EXPECT_EQ(paragraphs_added(), 2);
  // The refusal itself decides nothing; the action goes on waiting until it is rejected.
  EXPECT_EQ(list_office_pending(persona, OfficePendingStatus::pending_approval).size(), 1u);
  auto rejected = reject_office_pending(persona, after.id, kClock);
  ASSERT_TRUE(rejected.has_value()) << rejected.error();
  // Index 1 is the second action. Once rejected it has the usual ten keys, with no extra one left
  // from the interrupted run.
  EXPECT_EQ(json::parse(ws.read("personas/vela/office-pending.json"))[1].size(), 10u) << "the stored form is as before";
}

TEST_F(OfficePending, ListingLooksAtTheDiskNow) {
  const OfficePendingAction action = create(OfficePendingKind::write_docx, ws.path("later.docx"), {});
  EXPECT_FALSE(action.overwrites_existing);
  ws.write("later.docx", "appeared");
  auto listed = list_office_pending(persona, OfficePendingStatus::pending_approval);
  ASSERT_EQ(listed.size(), 1u);
  // The flag is worked out again for each listing, so the owner sees that approving would now
  // replace a file that was not there when the action was created.
  EXPECT_TRUE(listed[0].overwrites_existing);
  // The stored flag keeps its value from creation.
  EXPECT_FALSE(load_office_pending_all(persona)[0].overwrites_existing) << "listing writes nothing";
  // A persona without a folder has no actions, and asking is not an error.
  EXPECT_TRUE(list_office_pending(ws.path("no-persona"), std::nullopt).empty());
}

TEST_F(OfficePending, ThreadsCreatingAndDecidingAtOnceLoseNothing) {
  constexpr int kCreators = 4, kEach = 10;
  std::atomic<int> created{0};
  std::atomic<bool> done{false};
  std::vector<std::jthread> creators;
  for (int t = 0; t < kCreators; ++t) {
    creators.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Every action has its own target, so a document written twice would show as a backup at
        // the end.
        const fs::path target = ws.path("out/" + std::to_string(t) + "-" + std::to_string(i) + ".docx");
        // No clock is given, so the ids carry the real time. Several may fall into the same
        // millisecond, and then the counter has to keep them apart.
        if (create_office_pending(persona, OfficePendingKind::write_docx, target.string(), "s", {}).has_value()) ++created;
      }
    });
  }
  std::atomic<int> approved{0};
  auto approver = [&] {
    // The flag is read before the list. Once it is true no creator is running, so an empty list
    // then is final; read the other way round, an action added between the two checks could be
    // left behind.
    while (!done || !list_office_pending(persona, OfficePendingStatus::pending_approval).empty()) {
      for (const auto& action : list_office_pending(persona, OfficePendingStatus::pending_approval)) {
        // Both approvers may see the same action in their lists. Only one of the approvals
        // succeeds and is counted, and the refusal the other gets is expected.
        if (approve_office_pending(persona, action.id).has_value()) ++approved;
      }
    }
  };
  {
    std::jthread a(approver), b(approver);
    // Clearing the vector joins the creators, so the flag is set only after the last action is
    // stored. The two approvers are joined at the end of the block, before the counts are read.
    creators.clear();
    done = true;
  }
  EXPECT_EQ(created.load(), kCreators * kEach);
  EXPECT_EQ(approved.load(), kCreators * kEach) << "each action approved exactly once";
  std::set<std::string> ids;
  for (const auto& a : load_office_pending_all(persona)) {
    // The insert fails for an id that is already in the set, so two actions given the same id
    // would be caught here.
    EXPECT_TRUE(ids.insert(a.id).second) << a.id;
    EXPECT_EQ(a.status, OfficePendingStatus::executed);
  }
  EXPECT_EQ(ids.size(), size_t(kCreators * kEach));
  EXPECT_FALSE(fs::exists(ws.path("out/.tolva-backups"))) << "no document was written twice";
}

}  // namespace
}  // namespace tolva::office
