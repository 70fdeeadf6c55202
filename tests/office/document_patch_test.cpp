// Patching real files: documents made by python-docx, openpyxl and our own writers are patched,
// reopened by python-docx, openpyxl and LibreOffice, and their backups are checked and
// restored; refusals leave the file and the backup folder untouched; the edit records' JSON.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <barrier>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "fixtures.h"
#include "office/document_backup.h"
#include "office/docx_patch.h"
#include "office/docx_writer.h"
#include "office/xlsx_patch.h"
#include "office/xlsx_writer.h"
#include "support/temp_workspace.h"

namespace tolva::office {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tolva::testing::TempWorkspace;

// 2025-01-14T09:30:15.123Z
const ManualClock kJanuary(TimePoint(std::chrono::milliseconds(1736847015123)));

// A file that cannot be opened comes back as an empty string, not an error, so a missing file and
// an empty one look alike here. Where that matters the tests check existence separately.
std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The fixture is copied so that patching never alters the shared original. copy_file throws when
// the target exists, so a name can be used once per workspace.
fs::path copy_in(const TempWorkspace& ws, const fs::path& source, const std::string& name) {
  const fs::path target = ws.path(name);
  fs::create_directories(target.parent_path());
  fs::copy_file(source, target);
  return target;
}

// One patch call carries all four edits, and its outcome is read three ways: the result record,
// python-docx for exact structure, and LibreOffice as a second reader. The restore comes last
// because it undoes what the earlier checks look at.
TEST(DocumentPatch, WordFilesReopenWithExactlyTheEditedParagraphs) {
  TempWorkspace ws;
  const fs::path doc = copy_in(ws, testing::office_fixtures().py_docx, "Документы/отчёт.docx");
  const std::string before = bytes_of(doc);
  // Each edit is paragraph index, text to find, replacement, append flag. An index with no search
  // text replaces the whole paragraph, a search text replaces just the matched part, and an append
  // needs neither. The third edit's match lies inside a table cell, so the search has to reach
  // tables too.
  auto result = patch_docx_file(doc.string(),
                                {{0, std::nullopt, "Новый заголовок", std::nullopt},
                                 {std::nullopt, std::string("Первый"), "Изменённый", std::nullopt},
                                 {std::nullopt, std::string("первый"), "в ячейке", std::nullopt},
                                 {std::nullopt, std::nullopt, "Добавлено в конец", true}},
                                kJanuary);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->applied, 4u);
  EXPECT_EQ(result->path, doc.string());
  // The backup name is the document's full name, the clock's UTC time down to milliseconds, then
  // .bak. The fixed clock is what makes it predictable here.
  const fs::path backup = ws.path("Документы/.tolva-backups/отчёт.docx.20250114T093015.123Z.bak");
  EXPECT_EQ(result->backup_path, backup.string());
  EXPECT_EQ(bytes_of(backup), before);
  // Comparing dumped text instead of parsed values also pins the order of the keys, which
  // ordered_json keeps as inserted.
  EXPECT_EQ(to_json(*result).dump(), nlohmann::ordered_json({{"ok", true}, {"path", doc.string()}, {"backup_path", backup.string()},
                                           {"applied", 4}}).dump());

  const json read = json::parse(testing::python_docx_dump(doc));
  // The replaced heading must keep its "Heading 1" style, and the second paragraph keeps the words
  // after the match. The line break and the paragraph of three spaces were not edited and must
  // come through unchanged.
  EXPECT_EQ(read["paragraphs"], json::parse(R"j([["Heading 1", "Новый заголовок"], ["Normal", "Изменённый абзац с текстом."],
      ["Normal", "Строка один\nстрока два"], ["Normal", "   "], ["Normal", "После таблицы."],
      ["Normal", "Добавлено в конец"]])j"));
  // Only the matched word in the cell changes; "второй" in the same cell stays.
  EXPECT_EQ(read["tables"], json::parse(R"j([[["Ключ", "Значение"], ["a", "в ячейке\nвторой"]]])j"));

  // Our own writer's document takes an appended paragraph before its bare section properties.
  const fs::path ours = ws.path("наш.docx");
  ASSERT_TRUE(write_docx_file(ours, "Заголовок", "# Раздел\nтекст").has_value());
  auto appended = patch_docx_file(ours.string(), {{std::nullopt, std::nullopt, "конец", true}}, kJanuary);
  ASSERT_TRUE(appended.has_value()) << appended.error();
  fs::create_directories(ws.path("lo"));
  // The two lists run in parallel, one output filter per document, and each result is read back
  // under the document's stem with a .txt ending.
  testing::libreoffice_convert({doc, ours}, {"txt:Text (encoded):UTF8", "txt:Text (encoded):UTF8"}, ws.path("lo"));
  const std::string text = ws.read("lo/отчёт.txt");
  for (const char* piece : {"Новый заголовок", "Изменённый абзац с текстом.", "в ячейке", "Добавлено в конец"}) {
    EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
  }
  // Searching for both lines joined by one newline proves the new paragraph directly follows the
  // old last one, not merely that it exists somewhere.
  EXPECT_NE(ws.read("lo/наш.txt").find("текст\nконец"), std::string::npos) << ws.read("lo/наш.txt");

  // The backup restores the old bytes and stays.
  ASSERT_TRUE(restore_doc_backup(doc.string(), result->backup_path, kJanuary).has_value());
  EXPECT_EQ(bytes_of(doc), before);
  EXPECT_TRUE(fs::exists(backup));
}

// A document reached through a symbolic link (one kept in a synced folder, say) is changed where
// the link leads, and the link stays: the patch and the restore of its backup both reach it.
TEST(DocumentPatch, ALinkedDocumentIsChangedWhereTheLinkLeads) {
  TempWorkspace ws;
  // The real file and the link sit in different folders, so the checks can tell which of the two
  // the backup folder was placed beside.
  const fs::path real = copy_in(ws, testing::office_fixtures().py_docx, "Облако/отчёт.docx");
  const std::string before = bytes_of(real);
  const fs::path link = ws.path("Документы/ссылка на отчёт.docx");
  fs::create_directories(link.parent_path());
  fs::create_symlink(real, link);

  auto result = patch_docx_file(link.string(), {{std::nullopt, std::nullopt, "Добавлено через ссылку", true}}, kJanuary);
  ASSERT_TRUE(result.has_value()) << result.error();
  // Writing a new file and renaming it over the link's own name would turn the link into a regular
  // file and leave the real document stale; this and the next check catch that.
  EXPECT_TRUE(fs::is_symlink(link)) << "the link is kept";
  EXPECT_EQ(fs::read_symlink(link), real);
  const json read = json::parse(testing::python_docx_dump(real));
  EXPECT_EQ(read["paragraphs"].back(), json::parse(R"(["Normal", "Добавлено через ссылку"])"));
  EXPECT_EQ(bytes_of(result->backup_path), before);
  EXPECT_FALSE(fs::exists(ws.path("Облако/.tolva-backups"))) << "the copies lie beside the name the owner gave";

  // The restore is given the link's path too: the backup lies beside the link, while the bytes
  // must land in the file it points to.
  ASSERT_TRUE(restore_doc_backup(link.string(), result->backup_path, kJanuary).has_value());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(bytes_of(real), before);
}

// The edits cover the ways a cell's text is interpreted: a number, a formula and text that only
// looks like a number. They also cover the ways a sheet is chosen.
TEST(DocumentPatch, WorkbooksReopenWithExactlyTheEditedCells) {
  TempWorkspace ws;
  const fs::path book = copy_in(ws, testing::office_fixtures().py_xlsx, "книга.xlsx");
  // With no sheet named, the edit goes to the first one. "2000,25" with a decimal comma is stored
  // as the number 2000.25, and a leading "=" makes a formula. The twenty-digit account number must
  // stay text, since a double cannot hold that many digits exactly. "second" finds the sheet
  // titled "Second", so case is ignored.
  auto result = patch_xlsx_file(book.string(),
                                {{std::nullopt, "B2", "2000,25"},
                                 {std::string("Выписка"), "B5", "=SUM(B2:B4)*2"},
                                 {std::string("Выписка"), "C3", "40702810900000012345"},
                                 {std::string("second"), "B2", "новое"}},
                                kJanuary);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->applied, 4u);
  const json read = json::parse(testing::python_xlsx_dump(book));
  ASSERT_EQ(read.size(), 2u);
  // The dump shows the formula's text, not its value. The neighbours of edited cells, such as the
  // true at the end of the last row, must survive.
  EXPECT_EQ(read[0]["rows"], json::parse(R"j([["Дата", "Сумма", "Назначение", null], ["01.02.2024", 2000.25, "Оплата услуг", null],
      [null, null, "40702810900000012345", null], [null, null, null, null], ["Итого", "=SUM(B2:B4)*2", null, true]])j"));
  EXPECT_EQ(read[1]["title"], "Second");
  EXPECT_EQ(read[1]["rows"], json::parse(R"j([[null, null, "only C"], [42, "новое", null]])j"));

  // LibreOffice computes the new formula on load.
  fs::create_directories(ws.path("lo"));
  testing::libreoffice_convert({book}, {"csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false"}, ws.path("lo"));
  const std::string csv = ws.read("lo/книга.csv");
  EXPECT_NE(csv.find("01.02.2024,2000.25,Оплата услуг"), std::string::npos) << "[" << csv << "]";
  EXPECT_NE(csv.find(",,40702810900000012345"), std::string::npos) << csv;
  // B2 is the only number in B2:B4, so the sum is 2000.25 and doubling it gives 4000.5. A stale
  // value from before the edit would show up here.
  EXPECT_NE(csv.find("Итого,4000.5"), std::string::npos) << csv;
}

// All the cases share one document and one workbook, and both are compared with their first bytes
// after each case, so a partial write by any case is caught at once.
TEST(DocumentPatch, RefusalsLeaveTheFileAndMakeNoBackup) {
  TempWorkspace ws;
  const fs::path doc = ws.path("a.docx");
  const fs::path book = ws.path("a.xlsx");
  ASSERT_TRUE(write_docx_file(doc, std::nullopt, "один\nдва").has_value());
  ASSERT_TRUE(write_xlsx_file(book, {{"Лист", {{"a"}, {"1"}}, {}}}).has_value());
  const std::string doc_before = bytes_of(doc), book_before = bytes_of(book);
  // The patch is held as a callable so that it runs inside the loop, between the checks, and not
  // while the table is being built.
  struct Case {
    std::function<Result<DocumentPatchResult>()> patch;
    std::string error;
  };
  // Two cases put a valid edit before a bad one: index 0 exists but 5 does not in a document of
  // two paragraphs, and A1 is fine but 1A is not. The whole list must be refused, with the good
  // edit not applied either. The .env file is never created, yet the error is about the closed
  // path and not a missing file, so the name is checked before reading.
  const std::vector<Case> cases = {
      {[&] { return patch_docx_file(doc.string(), {}, kJanuary); }, "список правок пуст"},
      {[&] { return patch_docx_file(doc.string(), {{0, std::nullopt, "x", std::nullopt}, {5, std::nullopt, "y", std::nullopt}}, kJanuary); },
       "абзац с индексом 5 не найден (всего 2)"},
      {[&] { return patch_xlsx_file(book.string(), {}, kJanuary); }, "список правок ячеек пуст"},
      {[&] { return patch_xlsx_file(book.string(), {{std::nullopt, "A1", "x"}, {std::nullopt, "1A", "y"}}, kJanuary); },
       "некорректный адрес ячейки Excel: '1A'"},
      {[&] { return patch_xlsx_file(book.string(), {{std::string("Нет"), "A1", "x"}}, kJanuary); },
       "лист 'Нет' не найден в .xlsx"},
      {[&] { return patch_xlsx_file(ws.path("missing.xlsx").string(), {{std::nullopt, "A1", "x"}}, kJanuary); },
       "чтение " + ws.path("missing.xlsx").string() + ": No such file or directory"},
      {[&] { return patch_docx_file(ws.path("x.env.docx").string(), {{0, std::nullopt, "x", std::nullopt}}, kJanuary); },
       "доступ к закрытому пути запрещён (.env)"},
  };
  for (const auto& c : cases) {
    auto r = c.patch();
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(bytes_of(doc), doc_before);
    EXPECT_EQ(bytes_of(book), book_before);
    EXPECT_FALSE(fs::exists(ws.path(".tolva-backups"))) << c.error;
  }

  // A backup folder that cannot be made stops the patch before the document is touched.
  ws.write(".tolva-backups", "a file in the way");
  // The file that occupies the folder's name has to be written after the loop, whose cases expect
  // that name to be absent. The edit itself is valid, so the backup step is what refuses it.
  auto blocked = patch_docx_file(doc.string(), {{0, std::nullopt, "x", std::nullopt}}, kJanuary);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(blocked.error().starts_with("создание каталога бэкапов: ")) << blocked.error();
  EXPECT_EQ(bytes_of(doc), doc_before);
}

// The files hold plain words, not real Word documents, because a restore copies bytes without
// parsing them. Each decoy breaks one condition: the document's name, the time stamp, the folder,
// or being a real file in a real folder.
TEST(DocumentPatch, RestoreTakesOnlyTheDocumentsOwnBackups) {
  TempWorkspace ws;
  const fs::path doc = ws.write("d/отчёт.docx", "current");
  const std::string name = "отчёт.docx.20250114T093015.123Z.bak";
  ws.write("d/.tolva-backups/" + name, "backed up");
  ws.write("d/.tolva-backups/другой.docx.20250114T093015.123Z.bak", "other");
  ws.write("d/.tolva-backups/отчёт.docx.bak", "no time");
  ws.write("d/" + name, "beside, not in the folder");
  ws.write("elsewhere/.tolva-backups/" + name, "another folder");
  ws.write("outside.bak", "outside");
  // This link has a well-formed name in the right folder but leads outside it, so checking the
  // path's text alone would accept it.
  fs::create_symlink(ws.path("outside.bak"), ws.path("d/.tolva-backups/отчёт.docx.20250101T000000.000Z.bak"));
  fs::create_directories(ws.path("linked/d"));
  // Here the backup folder itself is the link, while the file inside is a regular one with a
  // matching name.
  fs::create_symlink(ws.path("elsewhere/.tolva-backups"), ws.path("linked/d/.tolva-backups"));
  const fs::path linked_doc = ws.write("linked/d/отчёт.docx", "linked current");

  // An empty error stands for the common message that the backup does not belong to the document,
  // built from the case's own path.
  struct Case {
    fs::path document, backup;
    std::string error;
  };
  const auto foreign = [](const fs::path& p) { return "бэкап не относится к документу: " + p.string(); };
  // The last case differs from the rest: its name and folder are right but the file does not
  // exist, so it passes the ownership check and fails on reading, with a different message.
  const std::vector<Case> cases = {
      {doc, ws.path("d/.tolva-backups/другой.docx.20250114T093015.123Z.bak"), ""},
      {doc, ws.path("d/.tolva-backups/отчёт.docx.bak"), ""},
      {doc, ws.path("d/" + name), ""},
      {doc, ws.path("elsewhere/.tolva-backups/" + name), ""},
      {doc, ws.path("outside.bak"), ""},
      {doc, ws.path("d/.tolva-backups/отчёт.docx.20250101T000000.000Z.bak"), ""},
      {linked_doc, ws.path("linked/d/.tolva-backups/" + name), ""},
      {doc, ws.path("d/.tolva-backups/отчёт.docx.20240101T000000.000Z.bak"),
       "чтение бэкапа: No such file or directory"},
  };
  for (const auto& c : cases) {
    const std::string before = bytes_of(c.document);
    auto r = restore_doc_backup(c.document.string(), c.backup.string(), kJanuary);
    ASSERT_FALSE(r.has_value()) << c.backup;
    EXPECT_EQ(r.error(), c.error.empty() ? foreign(c.backup) : c.error);
    EXPECT_EQ(bytes_of(c.document), before) << c.backup;
  }
  // The extra "./" shows that paths are compared by where they lead, not letter by letter. It also
  // proves the refusals above were not caused by the setup, since a proper backup of the same
  // document is accepted.
  ASSERT_TRUE(restore_doc_backup(doc.string(), ws.path("d/./.tolva-backups/" + name).string(), kJanuary).has_value());
  EXPECT_EQ(bytes_of(doc), "backed up");
}

// Both directions are covered: a pipe as the document to back up, and a pipe as the backup to
// restore. A regression would show as a hang, not as a failed check.
TEST(DocumentPatch, BackupsAreReadWithoutWaitingOnAPipe) {
  // A named pipe under a document's name is refused at once; reading it by name would block
  // until some writer opened it.
  TempWorkspace ws;
  fs::create_directories(ws.path("d"));
  ASSERT_EQ(::mkfifo(ws.path("d/отчёт.docx").c_str(), 0600), 0);
  auto backup = create_doc_backup(ws.path("d/отчёт.docx"), kJanuary);
  ASSERT_FALSE(backup.has_value());
  EXPECT_EQ(backup.error(), "создание резервной копии " + ws.path("d/отчёт.docx").string() +
                                ": не обычный файл (именованный канал)");
  // The refusal has to come before the backup folder is created, so no empty folder is left
  // behind.
  EXPECT_FALSE(fs::exists(ws.path("d/.tolva-backups")));

  const fs::path doc = ws.write("e/отчёт.docx", "current");
  const std::string name = "отчёт.docx.20250114T093015.123Z.bak";
  fs::create_directories(ws.path("e/.tolva-backups"));
  // The pipe has a valid backup name in the right folder, so only its file type can cause the
  // refusal.
  ASSERT_EQ(::mkfifo(ws.path("e/.tolva-backups/" + name).c_str(), 0600), 0);
  auto restored = restore_doc_backup(doc.string(), ws.path("e/.tolva-backups/" + name).string(), kJanuary);
  ASSERT_FALSE(restored.has_value());
  EXPECT_EQ(restored.error(), "бэкап не относится к документу: " + ws.path("e/.tolva-backups/" + name).string());
  EXPECT_EQ(bytes_of(doc), "current");
}

// Each patch reads the workbook, changes it and writes it back; without exclusion between the two,
// the later write would drop the other's cell.
TEST(DocumentPatch, TwoPatchesOfOneDocumentAtOnceKeepBothEdits) {
  TempWorkspace ws;
  const fs::path book = ws.path("общая.xlsx");
  ASSERT_TRUE(write_xlsx_file(book, {{"Лист", {{"a", "b"}}, {}}}).has_value());
  constexpr int kRounds = 20;
  // The barrier releases both threads together in every round, so their patches compete twenty
  // times instead of drifting apart.
  std::barrier start(2);
  auto worker = [&](const std::string& column) {
    for (int i = 1; i <= kRounds; ++i) {
      start.arrive_and_wait();
      // Row 1 holds the header, so round i writes row i + 1: the first round fills A2 and B2 with
      // 1, the last A21 and B21 with 20.
      auto r = patch_xlsx_file(book.string(), {{std::nullopt, column + std::to_string(i + 1), std::to_string(i)}});
      // EXPECT and not ASSERT: leaving the loop early would end this thread and keep the other
      // waiting at the barrier forever.
      EXPECT_TRUE(r.has_value()) << r.error();
    }
  };
  {
    // The enclosing block ends by joining both threads, so the workbook is read only after the
    // last patch is finished.
    std::jthread a(worker, "A");
    std::jthread b(worker, "B");
  }
  const json read = json::parse(testing::python_xlsx_dump(book));
  ASSERT_EQ(read[0]["rows"].size(), static_cast<size_t>(kRounds + 1));
  // Index 0 is the header, so rows[i] is what round i wrote. A lost edit would appear as null in
  // one of the two columns.
  for (int i = 1; i <= kRounds; ++i) EXPECT_EQ(read[0]["rows"][i], json::array({i, i})) << i;
}

// Another program (the owner's editor) saving the document while a patch is being made: the
// patch is made again on what it saved, so both changes stay; a document that keeps changing is
// left as the other program saved it, and nothing is reported as done.
TEST(DocumentPatch, ASaveByAnotherProgramDuringThePatchIsKept) {
  TempWorkspace ws;
  const fs::path doc = ws.path("договор.docx");
  ASSERT_TRUE(write_docx_file(doc, std::nullopt, "один\nдва").has_value());
  // Counts the saves across both halves of the test and numbers the text of each, which tells the
  // checks exactly which save a document came from.
  int saves = 0;
  // The draft is written aside and renamed over the document, so the patch sees either the old
  // file or the new one, never a half-written one.
  auto owner_saves = [&] {
    ++saves;
    const fs::path draft = ws.path("сохранение.docx");
    ASSERT_TRUE(write_docx_file(draft, std::nullopt, "один\nдва, правка владельца " + std::to_string(saves)).has_value());
    fs::rename(draft, doc);
  };
  const std::vector<DocxEdit> append = {{std::nullopt, std::nullopt, "три", true}};

  // The callback turns the document's bytes into patched bytes and may be called more than once.
  // The save happens only in the first call, after its bytes were read, so that result is out of
  // date; the second call receives the text with "правка владельца 1" and succeeds.
  auto patched = patch_document_file(doc.string(), [&](std::string_view bytes) {
    if (saves == 0) owner_saves();
    return patch_docx_bytes(bytes, append);
  }, kJanuary);
  ASSERT_TRUE(patched.has_value()) << patched.error();
  const json read = json::parse(testing::python_docx_dump(doc));
  ASSERT_EQ(read["paragraphs"].size(), 3u) << read.dump();
  EXPECT_EQ(read["paragraphs"][1][1], "два, правка владельца 1");
  EXPECT_EQ(read["paragraphs"][2][1], "три");
  // The backup must hold the version the final patch was built on, not the one read at the first
  // attempt, or restoring it would lose the owner's save.
  EXPECT_EQ(json::parse(testing::python_docx_dump(patched->backup_path))["paragraphs"][1][1], "два, правка владельца 1");

  // The first half left a backup folder; removing it lets the last check prove that the refused
  // patch made none.
  fs::remove_all(ws.path(".tolva-backups"));
  // Saving in every call means no attempt ever finds the document unchanged, so the retries must
  // come to an end with a refusal.
  auto refused = patch_document_file(doc.string(), [&](std::string_view bytes) {
    owner_saves();
    return patch_docx_bytes(bytes, append);
  }, kJanuary);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "документ " + doc.string() + " меняется другой программой, правки не внесены");
  // The number of attempts is not fixed here; the counter gives the last save whatever that number
  // is.
  const std::string last = "два, правка владельца " + std::to_string(saves);
  // Two paragraphs and no "три": the owner's last save is intact and no attempt's result was
  // written over it.
  EXPECT_EQ(json::parse(testing::python_docx_dump(doc))["paragraphs"], json::array({json::array({"Normal", "один"}), json::array({"Normal", last})}));
  EXPECT_FALSE(fs::exists(ws.path(".tolva-backups")));
}

TEST(DocumentPatch, EditRecordsJsonForms) {
  // A record may be an object or an array in the order index, find, replace, append, whose
  // trailing items may be left out. Unknown keys such as "extra" are ignored.
  auto docx = docx_edits_from_json(json::parse(R"j([{"replace": "только замена"}, {"append": true, "replace": "x", "extra": 1},
      [3, null, "по индексу"], [null, "a", "b", false]])j"));
  ASSERT_TRUE(docx.has_value()) << docx.error();
  ASSERT_EQ(docx->size(), 4u);
  EXPECT_EQ((*docx)[2].paragraph_index, 3u);
  EXPECT_EQ((*docx)[3].find, "a");
  // Written records name all four fields, with null for those not set, even though reading accepts
  // shorter forms.
  EXPECT_EQ(to_json((*docx)[0]).dump(), R"j({"paragraph_index":null,"find":null,"replace":"только замена","append":null})j");
  // "replace" is required even for an append, and a negative index is refused while parsing,
  // before any document is involved.
  EXPECT_FALSE(docx_edits_from_json(json::parse(R"j([{"append": true}])j")).has_value());
  EXPECT_FALSE(docx_edits_from_json(json::parse(R"j([{"paragraph_index": -1, "replace": "x"}])j")).has_value());

  // An edit that holds only "replace" changes nothing and is not counted.
  TempWorkspace ws;
  const fs::path doc = ws.path("a.docx");
  ASSERT_TRUE(write_docx_file(doc, std::nullopt, "один").has_value());
  // This succeeds with a count of zero, unlike an empty list of edits, which is an error.
  auto nothing = patch_docx_file(doc.string(), {(*docx)[0]}, kJanuary);
  ASSERT_TRUE(nothing.has_value()) << nothing.error();
  EXPECT_EQ(nothing->applied, 0u);

  // The array form of a cell edit is sheet, cell, value; the object form may leave the sheet out.
  auto cells = xlsx_cell_edits_from_json(json::parse(R"j([{"cell": "A1", "value": "5"}, ["Лист", "B2", "x"]])j"));
  ASSERT_TRUE(cells.has_value()) << cells.error();
  EXPECT_EQ((*cells)[1].sheet, "Лист");
  EXPECT_EQ(to_json((*cells)[0]).dump(), R"j({"sheet":null,"cell":"A1","value":"5"})j");
  // The value must be a JSON string even when it is a number: "5" is accepted above, a bare 5 is
  // not converted.
  auto number = xlsx_cell_edits_from_json(json::parse(R"j([{"cell": "A1", "value": 5}])j"));
  ASSERT_FALSE(number.has_value());
  EXPECT_EQ(number.error(), "invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace tolva::office
