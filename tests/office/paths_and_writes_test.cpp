// The office path gate (every refusal text, home expansion, canonical re-check through links)
// and the atomic writer with its backups, on real folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/clock.h"
#include "office/atomic_write.h"
#include "office/safe_path.h"
#include "support/temp_workspace.h"

namespace tolva::office {
namespace {

namespace fs = std::filesystem;
using tolva::testing::ScopedEnv;
using tolva::testing::TempWorkspace;

// The checks work on the text of the path, so Windows forms are refused on any system and most of
// the files named here need not exist. Each case expects one exact message, so it also fixes which
// rule answers when several could.
TEST(SafePath, RefusesEachClassWithItsText) {
  TempWorkspace ws;
  ScopedEnv home("HOME", ws.root().c_str());
  struct Case {
    std::string path;
    std::string error;
  };
  const std::string h = ws.root().string();
  // The length passed for the NUL case keeps the bytes after the NUL, which a plain literal would
  // lose. The .env and .token rules match inside a name, so budget.envelope.xlsx and my.tokens.csv
  // are refused too. "~//etc/hosts" must be judged as /etc/hosts and not as a path below the home
  // folder.
  std::vector<Case> cases = {
      {"", "путь не указан"},
      {" \t\u00A0 ", "путь не указан"},
      {std::string("a\0b.docx", 8), "NUL-байт в пути запрещён"},
      {"\\\\server\\share\\a.docx", "сетевые Windows UNC-пути запрещены"},
      {"//server/share/a.docx", "сетевые Windows UNC-пути запрещены"},
      {"C:\\PROGRA~1\\x.docx", "короткое 8.3 имя Windows запрещено (PROGRA~1)"},
      {"docs/REPORT~12.DOCX", "короткое 8.3 имя Windows запрещено (REPORT~12.DOCX)"},
      {"budget.envelope.xlsx", "доступ к закрытому пути запрещён (.env)"},
      {"C:\\Users\\x\\Secrets\\a.txt", "доступ к закрытому пути запрещён (secrets/)"},
      {"keys/my.tokens.csv", "доступ к закрытому пути запрещён (.token)"},
      {"~/.ssh/config", "доступ запрещён (secret_path): Доступ к каталогу ключей/секретов `.ssh` запрещён"},
      {"/etc/hosts", "доступ запрещён (system_path): Доступ к системному каталогу ОС `/etc` запрещён"},
      {"~//etc/hosts", "доступ запрещён (system_path): Доступ к системному каталогу ОС `/etc` запрещён"},
      {"/Users/x/../y.docx", "переход по '..' в пути запрещён"},
      {"/Systemic/a", "системный каталог защищён от вмешательства: /Systemic/a"},
      {"C:\\Windows", "доступ запрещён (system_path): Доступ к системному каталогу Windows `/windows` запрещён"},
      {"/var/log/syslog", "доступ запрещён (system_path): Доступ к системному каталогу ОС `/var` запрещён"},
  };
  for (const auto& c : cases) {
    auto r = resolve_safe_office_path(c.path);
    ASSERT_FALSE(r.has_value()) << c.path << " -> " << r->string();
    EXPECT_EQ(r.error(), c.error) << c.path;
  }
}

// Blanks around the path are trimmed and a leading "~" becomes HOME, but "~other" is left as a
// plain relative name. Paths are not normalised: the "." in /tmp/x/./y.docx stays.
TEST(SafePath, AcceptsAndExpandsOrdinaryPaths) {
  TempWorkspace ws;
  ScopedEnv home("HOME", ws.root().c_str());
  const fs::path h = ws.root();
  struct Case {
    std::string path;
    fs::path expected;
  };
  // A tilde makes a short name only when digits follow it up to a dot or the end, and when it is
  // the only tilde in the name; the three tilde names here each miss one of these. /var/tmp is
  // accepted although other places below /var are refused.
  std::vector<Case> cases = {
      {"  ~/Docs/a.xlsx  ", h / "Docs/a.xlsx"},
      {"~", h},
      {"~other/a.docx", "~other/a.docx"},
      {"reports/q1.xlsx", "reports/q1.xlsx"},
      {"/a//b.docx", "/a//b.docx"},
      {"/tmp/x/./y.docx", "/tmp/x/./y.docx"},
      {"draft~.docx", "draft~.docx"},
      {"a~1b.txt", "a~1b.txt"},
      {"a~b~1.txt", "a~b~1.txt"},
      {"/var/tmp/report.docx", "/var/tmp/report.docx"},
  };
  for (const auto& c : cases) {
    auto r = resolve_safe_office_path(c.path);
    ASSERT_TRUE(r.has_value()) << c.path << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.path;
  }
}

// HOME is preferred and USERPROFILE is used when it is unset. With neither, only paths that need
// the home folder fail; the relative "a" still passes.
TEST(SafePath, HomeFallsBackToUserProfileThenRefuses) {
  TempWorkspace ws;
  {
    ScopedEnv home("HOME", nullptr);
    ScopedEnv profile("USERPROFILE", ws.root().c_str());
    EXPECT_EQ(*resolve_safe_office_path("~/a"), ws.root() / "a");
  }
  ScopedEnv home("HOME", nullptr);
  ScopedEnv profile("USERPROFILE", nullptr);
  EXPECT_EQ(resolve_safe_office_path("~/a").error(), "не удалось определить домашний каталог пользователя");
  EXPECT_EQ(*resolve_safe_office_path("a"), fs::path("a"));
}

// The gate looks at the path as written and again at where its links lead, so a harmless name
// cannot stand in for a protected target.
TEST(SafePath, LinksWithHarmlessNamesDoNotReachProtectedPlaces) {
  TempWorkspace ws;
  ScopedEnv home("HOME", ws.root().c_str());
  ws.write(".ssh/id_ed25519", "KEY");
  ws.write(".ssh/config", "Host x");
  ws.write("docs/ok.txt", "fine");
  fs::create_directories(ws.path("links"));
  fs::create_symlink(ws.path(".ssh/config"), ws.path("links/notes.txt"));
  fs::create_symlink(ws.path(".ssh"), ws.path("links/folder"));
  fs::create_symlink("/etc", ws.path("links/settings"));
  fs::create_symlink(ws.path("docs/ok.txt"), ws.path("links/fine.txt"));
  struct Case {
    fs::path path;
    std::string error;  // empty: accepted
  };
  // id_ed25519 is already refused by its written name. new-file.docx does not exist, so the folder
  // above it has to be resolved to find .ssh.
  std::vector<Case> cases = {
      {ws.path("links/notes.txt"), "доступ запрещён (secret_path): Доступ к каталогу ключей/секретов `.ssh` запрещён"},
      {ws.path("links/folder/id_ed25519"), "доступ к закрытому пути запрещён (id_ed25519)"},
      {ws.path("links/folder/new-file.docx"), "доступ запрещён (secret_path): Доступ к каталогу ключей/секретов `.ssh` запрещён"},
      {ws.path("links/settings/hosts"), "доступ запрещён (system_path): Доступ к системному каталогу ОС `/etc` запрещён"},
      {ws.path("links/fine.txt"), ""},
  };
  for (const auto& c : cases) {
    auto r = resolve_safe_office_path(c.path.string());
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.path << ": " << r.error();
      EXPECT_EQ(*r, c.path) << "the path as given is returned, not its target";
    } else {
      ASSERT_FALSE(r.has_value()) << c.path;
      EXPECT_EQ(r.error(), c.error) << c.path;
    }
  }
}

// Returns the full path component with its extension, splitting at both slash and backslash, or no
// value when no component has the short form.
TEST(SafePath, ShortNameComponentIsFoundWhole) {
  EXPECT_EQ(find_windows_short_name("C:\\PROGRA~1\\x.docx"), "PROGRA~1");
  EXPECT_EQ(find_windows_short_name("a/b/FILE~3.TXT"), "FILE~3.TXT");
  EXPECT_EQ(find_windows_short_name("a~b~1.txt"), std::nullopt);
  EXPECT_EQ(find_windows_short_name("x~1y/b"), std::nullopt);
  EXPECT_EQ(find_windows_short_name("~/x"), std::nullopt);
}

// The clock stands still, so backup names are known in advance and two writes in one test get the
// same time stamp.
class AtomicWrite : public ::testing::Test {
 protected:
  TempWorkspace ws;
  ManualClock clock{std::chrono::system_clock::time_point(std::chrono::milliseconds(1741503941123))};  // 2025-03-09T07:05:41.123Z

  // Sorted because a directory is listed in no fixed order; a missing backup folder counts as no
  // backups.
  std::vector<std::string> backups(const fs::path& dir) {
    std::vector<std::string> names;
    if (!fs::exists(dir / ".tolva-backups")) return names;
    for (const auto& e : fs::directory_iterator(dir / ".tolva-backups")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Lists hidden entries too, so a temporary file left by a write would show up in the comparison.
  std::vector<std::string> folder(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(AtomicWrite, CreatesFoldersAndNewFilesWithoutBackup) {
  const fs::path target = ws.path("new/deeper/report.docx");
  // A successful write that made no copy holds an empty optional. The "?" replaces it only on
  // failure, so a failed write cannot pass for one without a backup.
  EXPECT_EQ(atomic_write_bytes(target, "v1", clock).value_or(fs::path("?")), std::nullopt) << "nothing replaced, no copy";
  EXPECT_EQ(ws.read("new/deeper/report.docx"), "v1");
  EXPECT_EQ(folder(ws.path("new/deeper")), std::vector<std::string>{"report.docx"});
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask can be read only by setting it, so it is changed for a moment and put back on the
  // next line.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  // A new file gets the mode an ordinary create would give, for example 0644 with a mask of 022,
  // even though its bytes go through a temporary file first.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// The extension decides whether a copy is kept, and capitals do not matter: REPORT.XLSX gets one,
// notes.txt does not.
TEST_F(AtomicWrite, KeepsATimeStampedCopyOfOfficeDocumentsOnly) {
  ws.write("REPORT.XLSX", "old workbook");
  ws.write("notes.txt", "old notes");
  ::chmod(ws.path("REPORT.XLSX").c_str(), 0640);
  // Here the fallback is the empty optional, which cannot equal the expected path, so a failed
  // write still fails the check.
  EXPECT_EQ(atomic_write_bytes(ws.path("REPORT.XLSX"), "new workbook", clock).value_or(std::nullopt),
            ws.path(".tolva-backups/REPORT.XLSX.20250309T070541.123Z.bak"))
      << "the copy kept is named to the caller";
  EXPECT_EQ(atomic_write_bytes(ws.path("notes.txt"), "new notes", clock).value_or(fs::path("?")), std::nullopt);
  EXPECT_EQ(ws.read("REPORT.XLSX"), "new workbook");
  EXPECT_EQ(ws.read("notes.txt"), "new notes");
  EXPECT_EQ(backups(ws.root()), std::vector<std::string>{"REPORT.XLSX.20250309T070541.123Z.bak"});
  EXPECT_EQ(ws.read(".tolva-backups/REPORT.XLSX.20250309T070541.123Z.bak"), "old workbook");
  struct stat st {};
  ASSERT_EQ(::stat(ws.path("REPORT.XLSX").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "a replaced file keeps its mode";
  // Same millisecond: the second copy takes the same name and overwrites the first.
  ASSERT_TRUE(atomic_write_bytes(ws.path("REPORT.XLSX"), "newest", clock).has_value());
  EXPECT_EQ(ws.read(".tolva-backups/REPORT.XLSX.20250309T070541.123Z.bak"), "new workbook");
  EXPECT_EQ(folder(ws.root()), (std::vector<std::string>{".tolva-backups", "REPORT.XLSX", "notes.txt"}))
      << "no temporary file is left behind";
}

// The final rename cannot put a file over a folder. The failure must remove the temporary file and
// must not leave a backup folder, although the name ends in .docx.
TEST_F(AtomicWrite, ADirectoryTargetFailsWithoutLeftovers) {
  fs::create_directories(ws.path("out.docx"));
  auto r = atomic_write_bytes(ws.path("out.docx"), "x", clock);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("сохранение " + ws.path("out.docx").string() + ": ")) << r.error();
  EXPECT_EQ(folder(ws.root()), std::vector<std::string>{"out.docx"});
}

TEST_F(AtomicWrite, FolderThatCannotBeCreatedIsReported) {
  ws.write("file", "x");
  auto r = atomic_write_bytes(ws.path("file/sub/a.docx"), "x", clock);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("создание каталога " + ws.path("file/sub").string() + ": ")) << r.error();
}

// The copy is made before the target is touched, and if it cannot be made the write stops there. A
// .csv file is among the kinds that get a copy.
TEST_F(AtomicWrite, NoBackupMeansNoReplacement) {
  ws.write("ledger.csv", "old");
  ws.write(".tolva-backups", "a file where the folder should be");
  auto r = atomic_write_bytes(ws.path("ledger.csv"), "new", clock);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("создание каталога бэкапов " + ws.path(".tolva-backups").string() + ": ")) << r.error();
  EXPECT_EQ(ws.read("ledger.csv"), "old");
}

// Eight threads write 1 MiB ten times each, half of them only "a" and half only "b". Writers
// sharing one temporary file could mix letters or fail; with separate ones, the last rename wins
// whole.
TEST_F(AtomicWrite, ConcurrentWritersNeverMixTheirBytes) {
  const fs::path target = ws.path("shared.txt");
  const std::string a(1 << 20, 'a'), b(1 << 20, 'b');
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        if (!atomic_write_bytes(target, t % 2 ? a : b, clock)) ++failures;
      }
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string result = ws.read("shared.txt");
  EXPECT_TRUE(result == a || result == b);
  // A .txt target gets no backups, so the single entry also shows that the 80 writes left no
  // temporary file.
  EXPECT_EQ(folder(ws.root()), std::vector<std::string>{"shared.txt"});
}

// "/" has no file name and the second name is not valid UTF-8. In both cases "document" replaces
// the whole name, extension included.
TEST_F(AtomicWrite, BackupNameFallsBackToDocument) {
  EXPECT_EQ(backup_file_name("/", clock), "document.20250309T070541.123Z.bak");
  EXPECT_EQ(backup_file_name(std::string("a/\xff.docx"), clock), "document.20250309T070541.123Z.bak");
}

}  // namespace
}  // namespace tolva::office
