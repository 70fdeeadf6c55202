// The folder scan and the folder organisation on real folders: the worked plan, categories and
// duplicates, the moves and their undo manifest, and the refusals that must leave every file
// where it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <stop_token>
#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "office/folder_organize.h"
#include "office/folder_scan.h"
#include "support/temp_workspace.h"

namespace tolva::office {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tolva::testing::TempWorkspace;

// 2025-03-01T12:00:00Z
const ManualClock kMarchFirst(TimePoint(std::chrono::seconds(1740830400)));

// Every entry below `root`: files by content, folders as "/", links by target.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> entries;
  // The iterator does not enter linked folders by default, so a link shows up as one entry and its
  // target's contents are not listed under it.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    // Must come before the folder test, because is_directory() follows links and would report a
    // link to a folder as "/".
    if (it->is_symlink()) {
      entries[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      entries[rel] = "/";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      entries[rel] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return entries;
}

// Scans with the fixed clock and no stop token. The failure is recorded with EXPECT because ASSERT
// cannot be used in a function that returns a value; the caller then goes on with an empty report.
// The error text is streamed only when the check fails, so error() is not read on a successful
// result.
FolderScanReport scan_ok(const fs::path& dir) {
  auto report = scan_folder(dir.string(), kMarchFirst);
  EXPECT_TRUE(report.has_value()) << report.error();
  return report ? *report : FolderScanReport{};
}

// Only the three visible plain files directly in docs count: 9 + 9 + 5 = 23 bytes. The hidden
// file, the subfolder with its contents and both links stay out of the totals and the plan.
TEST(FolderScan, WorkedExampleGivesThePlanAndLeavesLinksOut) {
  TempWorkspace ws;
  ws.write("docs/a.pdf", "%PDF same");
  ws.write("docs/b.pdf", "%PDF same");
  ws.write("docs/Notes.TXT", "notes");
  ws.write("docs/.DS_Store", "x");
  ws.write("docs/old/inner.txt", "inner");
  ws.write("outside.pdf", "%PDF same");
  // The target has the same bytes as a.pdf, so a scan that followed the link would show a fourth
  // file and a second duplicate.
  fs::create_symlink(ws.path("outside.pdf"), ws.path("docs/link.pdf"));
  fs::create_symlink(ws.path("docs/old"), ws.path("docs/folder-link"));

  const FolderScanReport report = scan_ok(ws.path("docs"));
  // a.pdf comes before b.pdf in name order, so it keeps its category and b.pdf becomes the
  // duplicate. The date in the archive folder's name comes from kMarchFirst, which is why the
  // clock is fixed.
  const json expected = {
      {"directory", ws.path("docs").string()},
      {"total_files", 3},
      {"total_bytes", 23},
      {"duplicate_count", 1},
      {"category_counts", {{"PDF и счета", 1}, {"Документы", 1}, {"Дубликаты (в архив)", 1}}},
      {"planned_moves",
       {{{"from", "Notes.TXT"}, {"to", "Документы/Notes.TXT"}, {"category", "Документы"}, {"size_bytes", 5}, {"duplicate", false}},
        {{"from", "a.pdf"}, {"to", "PDF и счета/a.pdf"}, {"category", "PDF и счета"}, {"size_bytes", 9}, {"duplicate", false}},
        {{"from", "b.pdf"},
         {"to", "_Архив_дубликатов_2025-03-01/b.pdf"},
         {"category", "Дубликаты (в архив)"},
         {"size_bytes", 9},
         {"duplicate", true}}}},
      {"markdown_plan",
       "| Категория | Файлов |\n| --- | --- |\n| PDF и счета | 1 |\n| Документы | 1 |\n| Дубликаты (в архив) | 1 |"}};
  // Going through text and back gives a plain json value, whose objects compare without regard to
  // key order. The order is therefore checked separately on the dumped string.
  EXPECT_EQ(json::parse(to_json(report).dump()), expected);
  // Key order of the JSON form is the field order, and category order is byte order.
  EXPECT_TRUE(to_json(report).dump().starts_with(R"({"directory":)"));
  // In UTF-8 the Latin "P" sorts before Cyrillic letters, and "До" sorts before "Ду", which gives
  // this sequence.
  EXPECT_NE(to_json(report).dump().find(R"x("category_counts":{"PDF и счета":1,"Документы":1,"Дубликаты (в архив)":1})x"),
            std::string::npos);
}

// The part after the last dot decides, whatever its case: archive.tar.gz goes by "gz" and
// REPORT.PDF by "PDF". A name without a dot, one ending in a dot, or an extension that merely
// begins like a known one, such as JPEG2, falls into "Прочее".
TEST(FolderScan, CategoriesByLastExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"REPORT.PDF", "PDF и счета"},     {"archive.tar.gz", "Архивы и пакеты"}, {"README", "Прочее"},
      {"notes.", "Прочее"},              {"photo.JPEG2", "Прочее"},             {"photo.HEIC", "Изображения"},
      {"deck.key", "Презентации"},       {"Organize-Manifest.json", "Прочее"},  {"выписка.Numbers", "Таблицы и выписки"},
      {"письмо.pages", "Документы"}};
  for (const auto& [name, category] : cases) EXPECT_EQ(category_for_file_name(name), category) << name;
}

// Within a group of equal contents, the first name in byte order stays the original and the others
// are duplicates, whatever their extensions: y.csv duplicates x.txt. Empty files form such a group
// too. p.md and q.md have equal sizes but different bytes, so neither is a duplicate.
TEST(FolderScan, DuplicatesAreFoundOnlyAmongEqualSizesAndContent) {
  TempWorkspace ws;
  for (const char* name : {"e1", "e2", "e3"}) ws.write(std::string("d/") + name, "");
  ws.write("d/x.txt", "abc");
  ws.write("d/y.csv", "abc");
  ws.write("d/p.md", "xyz1");
  ws.write("d/q.md", "xyz2");
  for (const char* name : {"c1", "c2", "c3"}) ws.write(std::string("d/") + name, "copy!");
  ws.write("d/я.txt", "unique content");
  // Three bytes long, like x.txt and y.csv, so size alone would wrongly group it with them.
  ws.write("d/B.txt", "Bee");
  // Only this exact spelling is left out of the plan; the capitalised name on the next line is an
  // ordinary file. The test needs a file system that tells the two apart by case.
  ws.write("d/organize-manifest.json", "[]");
  ws.write("d/Organize-Manifest.json", "{}!");

  const FolderScanReport report = scan_ok(ws.path("d"));
  std::vector<std::string> order;
  std::map<std::string, bool> duplicate;
  for (const auto& move : report.planned_moves) {
    order.push_back(move.from);
    duplicate[move.from] = move.duplicate;
  }
  // Byte order puts capitals before small Latin letters and Cyrillic names after both.
  EXPECT_EQ(order, (std::vector<std::string>{"B.txt", "Organize-Manifest.json", "c1", "c2", "c3", "e1", "e2", "e3",
                                             "p.md", "q.md", "x.txt", "y.csv", "я.txt"}));
  const std::map<std::string, bool> expected = {
      {"B.txt", false}, {"Organize-Manifest.json", false}, {"c1", false}, {"c2", true}, {"c3", true},
      {"e1", false},    {"e2", true},  {"e3", true},  {"p.md", false}, {"q.md", false},
      {"x.txt", false}, {"y.csv", true}, {"я.txt", false}};
  EXPECT_EQ(duplicate, expected);
  // These are c2, c3, e2, e3 and y.csv; the first file of each group is not counted.
  EXPECT_EQ(report.duplicate_count, 5u);
  // A duplicate counts under this category instead of the one its name would give. That is why
  // "Прочее" below holds 3 files and not 7.
  EXPECT_EQ(report.category_counts.at("Дубликаты (в архив)"), 5u);
  EXPECT_EQ(report.category_counts.at("Прочее"), 3u);  // c1, e1, Organize-Manifest.json
}

// A hidden file and a file in a subfolder both leave the folder with nothing to sort, which is a
// successful, empty report and not an error.
TEST(FolderScan, EmptyFoldersAndRefusals) {
  TempWorkspace ws;
  ws.write("quiet/.hidden", "x");
  ws.write("quiet/sub/file.txt", "x");
  const FolderScanReport report = scan_ok(ws.path("quiet"));
  EXPECT_EQ(report.total_files, 0u);
  EXPECT_EQ(report.total_bytes, 0u);
  EXPECT_TRUE(report.category_counts.empty());
  EXPECT_TRUE(report.planned_moves.empty());
  // With no moves planned, the plan is a sentence naming the folder instead of a table with no
  // rows.
  EXPECT_EQ(report.markdown_plan, "В каталоге `" + ws.path("quiet").string() + "` свободных файлов для разбора не найдено.");

  ws.write("file.txt", "x");
  // A plain file and a missing path get the same text. my.env does not exist either, yet it gets
  // the path gate's refusal, so the gate has to run before the folder is looked up.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {ws.path("file.txt").string(), "каталог не найден: " + ws.path("file.txt").string()},
      {ws.path("missing").string(), "каталог не найден: " + ws.path("missing").string()},
      {ws.path("my.env").string(), "доступ к закрытому пути запрещён (.env)"},
  };
  for (const auto& [path, error] : refused) {
    auto r = scan_folder(path, kMarchFirst);
    ASSERT_FALSE(r.has_value()) << path;
    EXPECT_EQ(r.error(), error);
  }
}

// The program's quit ends a scan that still has contents to compare (two large downloads of one
// size would hold the quit while they are hashed), and an organisation with a fresh scan then
// moves nothing. A scan with nothing to read answers as before.
TEST(FolderScan, TheQuitEndsAScanThatHasContentsToCompare) {
  TempWorkspace ws;
  // Both files are 11 bytes long, so their contents have to be compared; c.txt has a size of its
  // own and needs no reading.
  ws.write("d/a.iso", "same size 1");
  ws.write("d/b.iso", "same size 2");
  ws.write("d/c.txt", "alone");
  ws.write("u/only.txt", "one file");
  std::stop_source quit;
  // Requested before the scan begins, so the result does not depend on timing.
  quit.request_stop();

  auto scanned = scan_folder(ws.path("d").string(), kMarchFirst, quit.get_token());
  ASSERT_FALSE(scanned.has_value());
  EXPECT_EQ(scanned.error(), "обзор каталога прерван: программа закрывается");
  // Without a move list, organize_folder() scans for itself and must pass the scan's error on
  // unchanged, before it creates a folder or a manifest.
  auto organised = organize_folder(ws.path("d").string(), std::nullopt, kMarchFirst, {}, quit.get_token());
  ASSERT_FALSE(organised.has_value());
  EXPECT_EQ(organised.error(), "обзор каталога прерван: программа закрывается");
  for (const char* name : {"d/a.iso", "d/b.iso", "d/c.txt"}) EXPECT_TRUE(fs::exists(ws.path(name))) << name;
  EXPECT_FALSE(fs::exists(ws.path("d/organize-manifest.json")));

  // One file has no partner of equal size, so there is nothing to compare, and the scan succeeds
  // although the stop was already requested.
  auto alone = scan_folder(ws.path("u").string(), kMarchFirst, quit.get_token());
  ASSERT_TRUE(alone.has_value()) << alone.error();
  EXPECT_EQ(alone->total_files, 1u);
  // The same folder scans well without the stopped token, so the refusal above came from the quit
  // and not from the files.
  EXPECT_EQ(scan_ok(ws.path("d")).total_files, 3u);
}

// Passing no value for moves makes organize_folder() scan the folder itself; a list, even an empty
// one, is taken as the plan. On failure the caller gets an empty vector and the test is marked
// failed.
std::vector<FolderMove> organize_ok(const fs::path& dir, const std::optional<std::vector<FolderMove>>& moves,
                                    const OrganizeHooks& hooks = {}) {
  auto made = organize_folder(dir.string(), moves, kMarchFirst, hooks);
  EXPECT_TRUE(made.has_value()) << made.error();
  return made ? *made : std::vector<FolderMove>{};
}

// Category, size and duplicate flag are fillers for tests that look only at paths. The size of 1
// often differs from the real file, and the moves are made all the same.
FolderMove move(std::string from, std::string to) { return {std::move(from), std::move(to), "Прочее", 1, false}; }

TEST(FolderOrganize, ScannedFolderIsSortedAndTheManifestListsTheMoves) {
  TempWorkspace ws;
  ws.write("d/a.pdf", "same");
  ws.write("d/b.pdf", "same");
  ws.write("d/Notes.TXT", "notes");
  const auto made = organize_ok(ws.path("d"), std::nullopt);
  ASSERT_EQ(made.size(), 3u);
  // The manifest's text is compared with itself here, so this check covers only its presence; the
  // exact text is checked next.
  EXPECT_EQ(tree(ws.path("d")),
            (std::map<std::string, std::string>{{"PDF и счета", "/"},
                                                {"PDF и счета/a.pdf", "same"},
                                                {"_Архив_дубликатов_2025-03-01", "/"},
                                                {"_Архив_дубликатов_2025-03-01/b.pdf", "same"},
                                                {"Документы", "/"},
                                                {"Документы/Notes.TXT", "notes"},
                                                {"organize-manifest.json", ws.read("d/organize-manifest.json")}}));
  // Pins the file byte for byte: two-space indent, fields in this order and no line end after the
  // closing bracket.
  EXPECT_EQ(ws.read("d/organize-manifest.json"),
            "[\n  {\n    \"from\": \"Notes.TXT\",\n    \"to\": \"Документы/Notes.TXT\",\n    \"category\": \"Документы\",\n"
            "    \"size_bytes\": 5,\n    \"duplicate\": false\n  },\n  {\n    \"from\": \"a.pdf\",\n"
            "    \"to\": \"PDF и счета/a.pdf\",\n    \"category\": \"PDF и счета\",\n    \"size_bytes\": 4,\n"
            "    \"duplicate\": false\n  },\n  {\n    \"from\": \"b.pdf\",\n"
            "    \"to\": \"_Архив_дубликатов_2025-03-01/b.pdf\",\n    \"category\": \"Дубликаты (в архив)\",\n"
            "    \"size_bytes\": 4,\n    \"duplicate\": true\n  }\n]");

  // A second run sees only what came since, and its manifest lists only its own moves.
  ws.write("d/new.csv", "1,2");
  // The files sorted by the first run now lie in subfolders, and the scan skips both those and the
  // manifest, so new.csv is the one file left to move.
  const auto again = organize_ok(ws.path("d"), std::nullopt);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(json::parse(ws.read("d/organize-manifest.json")),
            json::parse(R"([{"from": "new.csv", "to": "Таблицы и выписки/new.csv", "category": "Таблицы и выписки",
                             "size_bytes": 3, "duplicate": false}])"));

  // An empty list moves nothing and makes no scan.
  ws.write("d/left.txt", "stays");
  // The manifest is still rewritten, as an empty list, so it does not go on describing the
  // previous run's moves.
  EXPECT_TRUE(organize_ok(ws.path("d"), std::vector<FolderMove>{}).empty());
  EXPECT_EQ(ws.read("d/organize-manifest.json"), "[]");
  EXPECT_EQ(ws.read("d/left.txt"), "stays");
}

// A refused name is left out of the moves without failing the call, so one odd file cannot block
// the sorting of the others.
TEST(FolderOrganize, AFileWhoseNameThePathGateRefusesStaysAndTheRestIsSorted) {
  // Everyday downloads whose names alone the office path gate refuses: the accounting program's
  // installer, a time with a colon, an API credentials file, a mail program's installer, a name
  // of the Windows short form.
  const std::vector<std::string> names = {"1Cv8_setup.zip", "Встреча 10:30.docx", "credentials.json",
                                          "Thunderbird Setup 128.exe", "REPORT~1.DOCX"};
  for (const auto& name : names) {
    // From a fresh scan, and from the plan an earlier scan made, handed in as an approval does.
    for (const bool plan_given : {false, true}) {
      // Made anew for each round, because a run moves a.pdf and would leave the next round a
      // different folder.
      TempWorkspace ws;
      ws.write("d/a.pdf", "a");
      ws.write("d/" + name, "kept");
      std::optional<std::vector<FolderMove>> plan;
      if (plan_given) {
        plan = scan_ok(ws.path("d")).planned_moves;
        // The scan still plans a move for the refused name, so it is organize_folder() that has to
        // leave it out.
        ASSERT_EQ(plan->size(), 2u) << name;
      }
      const auto made = organize_ok(ws.path("d"), plan);
      // The returned list and the manifest hold only moves that were made, so a file that stayed
      // appears in neither.
      ASSERT_EQ(made.size(), 1u) << name;
      EXPECT_EQ(made[0].to, "PDF и счета/a.pdf") << name;
      EXPECT_EQ(ws.read("d/PDF и счета/a.pdf"), "a") << name;
      EXPECT_EQ(ws.read("d/" + name), "kept") << name;
      EXPECT_EQ(json::parse(ws.read("d/organize-manifest.json")).size(), 1u) << name;
    }
  }
}

// Either marker file alone is enough for the refusal, and a plan handed in does not get round it.
// Scanning such a folder is still allowed, which is how the plan is obtained here.
TEST(FolderOrganize, APersonaFolderIsNeverOrganised) {
  // A persona's folder holds its identity, its memory and the pending office actions; sorted
  // into "Прочее/", the persona could not be loaded again and the approval lost its own store.
  for (const std::string marker : {"identity.yaml", "office-pending.json"}) {
    for (const bool plan_given : {false, true}) {
      TempWorkspace ws;
      ws.write("personas/vela/" + marker, "[]");
      ws.write("personas/vela/memory.db", "db");
      ws.write("personas/vela/notes.txt", "n");
      std::optional<std::vector<FolderMove>> plan;
      if (plan_given) plan = scan_ok(ws.path("personas/vela")).planned_moves;
      // Taken over the whole workspace after any scan, so the comparison would also show a new
      // category folder or a manifest.
      const auto before = tree(ws.root());
      auto r = organize_folder(ws.path("personas/vela").string(), plan, kMarchFirst);
      ASSERT_FALSE(r.has_value()) << marker;
      EXPECT_EQ(r.error(), "каталог персоны защищён от разбора: " + ws.path("personas/vela").string()) << marker;
      EXPECT_EQ(tree(ws.root()), before) << marker;
    }
  }
}

// Moves run in list order against the folder as it is at that moment. The first takes a.pdf and,
// as the name is in use, lands on "a (2).pdf"; the second then finds no a.pdf and is skipped, as
// is nothing.txt. Two of the four moves remain, and missing parent folders such as Архив/2024 are
// created.
TEST(FolderOrganize, TakenNamesGetNumbersAndMissingSourcesAreSkipped) {
  TempWorkspace ws;
  ws.write("d/a.pdf", "new a");
  ws.write("d/Документы/a.pdf", "old a");
  ws.write("d/x.pdf", "x");
  const auto made = organize_ok(ws.path("d"), std::vector<FolderMove>{move("a.pdf", "Документы/a.pdf"),
                                                                      move("a.pdf", "Документы/a.pdf"),
                                                                      move("x.pdf", "Архив/2024/x.pdf"),
                                                                      move("nothing.txt", "Документы/nothing.txt")});
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0].to, "Документы/a (2).pdf");
  EXPECT_EQ(made[1].to, "Архив/2024/x.pdf");
  EXPECT_EQ(ws.read("d/Документы/a.pdf"), "old a");
  EXPECT_EQ(ws.read("d/Документы/a (2).pdf"), "new a");
  EXPECT_EQ(ws.read("d/Архив/2024/x.pdf"), "x");
  // The manifest must carry the name really used; with the requested one, an undo would pick up
  // the older a.pdf.
  EXPECT_EQ(json::parse(ws.read("d/organize-manifest.json"))[0]["to"], "Документы/a (2).pdf");
}

// One unsafe entry refuses the whole list, so the check has to cover the full list before the
// first rename.
TEST(FolderOrganize, UnsafeMoveListsAreRefusedBeforeAnythingMoves) {
  TempWorkspace ws;
  ws.write("outside/secret.txt", "outside");
  ws.write("d/a.pdf", "a");
  ws.write("d/.env", "KEY=1");
  ws.write("d/organize-manifest.json", "[\"earlier\"]");
  ws.write("d/sub/b.txt", "b");
  fs::create_symlink(ws.path("outside"), ws.path("d/linked"));
  fs::create_symlink(ws.path("outside/secret.txt"), ws.path("d/secret-link.txt"));
  const auto before_root = tree(ws.root());

  // Covers sources and destinations that leave the folder, by "..", by an absolute path or through
  // a link, including a destination below a link whose last folder does not exist yet. The rest
  // are an empty destination, one that names the folder itself, hidden sources, the manifest on
  // either side, a source that is itself a link, and a folder name the path gate refuses.
  const std::vector<FolderMove> unsafe = {
      move("../outside/secret.txt", "x.txt"), move("a.pdf", "/tmp/x.pdf"),  move("a.pdf", ""),
      move("a.pdf", "./."),                   move("a.pdf", "sub/../../x.pdf"), move("a.pdf", "linked/a.pdf"),
      move("a.pdf", "linked/new/a.pdf"),      move(".env", "Прочее/.env"),  move("sub/.hidden", "x"),
      move("organize-manifest.json", "Прочее/m.json"), move("a.pdf", "organize-manifest.json"),
      move("secret-link.txt", "Документы/secret.txt"), move("linked/secret.txt", "Документы/secret.txt"),
      move("a.pdf", "my.env/a.pdf"),
  };
  for (const auto& bad : unsafe) {
    // A sound move first: it must not be made either.
    const std::vector<FolderMove> list = {move("sub/b.txt", "Документы/b.txt"), bad};
    auto r = organize_folder(ws.path("d").string(), list, kMarchFirst);
    ASSERT_FALSE(r.has_value()) << bad.from << " -> " << bad.to;
    EXPECT_EQ(r.error(), "небезопасный путь перемещения: " + bad.from + " -> " + bad.to);
    // The workspace is shared by all cases because none may change it. Comparing from the root
    // also covers the outside folder.
    EXPECT_EQ(tree(ws.root()), before_root) << bad.from << " -> " << bad.to;
  }
}

// The rename must not overwrite a file that appears after the free name was chosen. It has to fail
// on the taken name, and a new name is then chosen.
TEST(FolderOrganize, AFileCreatedAtTheDestinationBeforeTheMoveIsKept) {
  TempWorkspace ws;
  ws.write("d/a.pdf", "mine");
  OrganizeHooks hooks;
  std::vector<fs::path> looked;
  // Called with the chosen destination just before each attempt, which lets the test slip a file
  // in at exactly that moment.
  hooks.before_rename = [&](const fs::path& destination) {
    looked.push_back(destination);
    // Only the first attempt is disturbed; otherwise the hook would take the second name as well.
    if (looked.size() == 1) ws.write(fs::relative(destination, ws.root()).string(), "theirs");
  };
  const auto made = organize_ok(ws.path("d"), std::vector<FolderMove>{move("a.pdf", "PDF/a.pdf")}, hooks);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].to, "PDF/a (2).pdf");
  EXPECT_EQ(ws.read("d/PDF/a.pdf"), "theirs");
  EXPECT_EQ(ws.read("d/PDF/a (2).pdf"), "mine");
  EXPECT_EQ(looked, (std::vector<fs::path>{ws.path("d/PDF/a.pdf"), ws.path("d/PDF/a (2).pdf")}));
}

// Moves 1 and 2 are made, move 3 fails and ends the run, and moves 4 and 5 are not tried. Nothing
// is rolled back, and the earlier manifest keeps its text.
TEST(FolderOrganize, AFailedMoveKeepsEarlierMovesAndTheOldManifest) {
  TempWorkspace ws;
  // Each file holds its own name, so reading a path shows which file ended up there.
  for (const char* name : {"1.txt", "2.txt", "3.txt", "4.txt", "5.txt"}) ws.write(std::string("d/") + name, name);
  ws.write("d/organize-manifest.json", "[\"earlier\"]");
  // The second move puts a file where the third expects a folder.
  auto r = organize_folder(ws.path("d").string(),
                           std::vector<FolderMove>{move("1.txt", "A/1.txt"), move("2.txt", "Док"),
                                                   move("3.txt", "Док/3.txt"), move("4.txt", "A/4.txt"),
                                                   move("5.txt", "A/5.txt")},
                           kMarchFirst);
  ASSERT_FALSE(r.has_value());
  // The message uses the resolved folder, which differs from the given path when the temporary
  // folder lies behind a link, hence canonical().
  EXPECT_EQ(r.error(), "создание " + fs::canonical(ws.path("d")).string() + "/Док: Not a directory");
  EXPECT_EQ(ws.read("d/A/1.txt"), "1.txt");
  EXPECT_EQ(ws.read("d/Док"), "2.txt");
  for (const char* name : {"3.txt", "4.txt", "5.txt"}) EXPECT_EQ(ws.read(std::string("d/") + name), name);
  EXPECT_EQ(ws.read("d/organize-manifest.json"), "[\"earlier\"]");

  // The folder is looked up even when there is nothing to move, and the message gives the path as
  // it was passed in.
  auto gone = organize_folder(ws.path("nope").string(), std::vector<FolderMove>{}, kMarchFirst);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), "каталог " + ws.path("nope").string() + ": No such file or directory");
}

// A plain file where a move expects a folder is no danger: a move to below it fails at creating
// the folder, naming it, after the moves before it; a move from below it finds no source.
TEST(FolderOrganize, AFileWhereAFolderShouldBe) {
  struct Case {
    FolderMove blocked;
    std::string error;  // after the root; empty: the move is skipped
  } cases[] = {
      {move("b.pdf", "Документы/b.pdf"), "/Документы: Not a directory"},
      {move("b.pdf", "Документы/Отчёты/b.pdf"), "/Документы/Отчёты: Not a directory"},
      {move("Документы/x.pdf", "PDF/x.pdf"), ""},
  };
  for (const Case& c : cases) {
    TempWorkspace ws;
    ws.write("d/a.txt", "a");
    ws.write("d/b.pdf", "b");
    ws.write("d/Документы", "a file named like the category");
    auto r = organize_folder(ws.path("d").string(), std::vector<FolderMove>{move("a.txt", "Текст/a.txt"), c.blocked},
                             kMarchFirst);
    // Checked before the result, because the first move is made in each case, whether the call
    // then fails or succeeds.
    EXPECT_EQ(ws.read("d/Текст/a.txt"), "a") << c.blocked.to << ": the move before it is made";
    EXPECT_EQ(ws.read("d/Документы"), "a file named like the category");
    EXPECT_EQ(ws.read("d/b.pdf"), "b");
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error();
      // Only the first move is reported; the one without a source is left out and is not an error.
      EXPECT_EQ(r->size(), 1u);
    } else {
      ASSERT_FALSE(r.has_value()) << c.blocked.to;
      EXPECT_EQ(r.error(), "создание " + fs::canonical(ws.path("d")).string() + c.error);
      // The manifest is written only after a run that succeeds, so the failed one leaves none.
      EXPECT_FALSE(fs::exists(ws.path("d/organize-manifest.json")));
    }
  }
}

TEST(FolderOrganize, UniqueDestinationNames) {
  TempWorkspace ws;
  for (const char* name : {"report.pdf", "report (2).pdf", "README", "archive.tar.gz"}) ws.write(name, "x");
  ws.write("\xff\xfe.pdf", "x");
  // The link's target does not exist, and a check that follows links would call the name free; the
  // link itself must count as taken.
  fs::create_symlink(ws.path("nowhere"), ws.path("dangling.txt"));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"free.pdf", "free.pdf"},           {"report.pdf", "report (3).pdf"},
      {"README", "README (2)"},           {"archive.tar.gz", "archive.tar (2).gz"},
      {"\xff\xfe.pdf", "file (2).pdf"},   {"dangling.txt", "dangling (2).txt"}};
  for (const auto& [name, expected] : cases) EXPECT_EQ(unique_dest_path(ws.path(name)), ws.path(expected)) << name;
  // A bare name is looked up in the working folder and comes back without a folder in front. The
  // test relies on there being no README in that folder.
  EXPECT_EQ(unique_dest_path("README"), fs::path("README"));
}

}  // namespace
}  // namespace tolva::office
