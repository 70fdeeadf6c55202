// The mail module's private writer and header line cleaning.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "mail/private_file.h"
#include "support/temp_workspace.h"

namespace tolva::mail {
namespace {

namespace fs = std::filesystem;

// Masks st_mode with 0777 so that the file type bits drop out and the result compares directly
// with 0600 or 0700. It uses EXPECT_EQ because ASSERT_ macros need a void function.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(MailPrivateFile, CreatesTheTreeAndLeavesFolderAndFileOwnerOnly) {
  testing::TempWorkspace ws;
  for (const char* name : {"a/b/mail-account.json", "a/b/no-extension"}) {
    const fs::path target = ws.path(name);
    ASSERT_TRUE(write_private_file(target, "first"));
    // The second write goes over an existing file, so the loop covers replacement as well as
    // creation.
    ASSERT_TRUE(write_private_file(target, "second, longer than the first"));
    EXPECT_EQ(ws.read(name), "second, longer than the first");
    EXPECT_EQ(mode_of(target), 0600u);
  }
  EXPECT_EQ(mode_of(ws.path("a/b")), 0700u);
  // Existing folders are tightened as well.
  fs::create_directories(ws.path("open"));
  // Sets 0777 explicitly, so the umask in force when the folder was made does not matter.
  fs::permissions(ws.path("open"), fs::perms::all);
  ASSERT_TRUE(write_private_file(ws.path("open/x.json"), "{}"));
  EXPECT_EQ(mode_of(ws.path("open")), 0700u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(ws.path("a/b"))) names.push_back(e.path().filename().string());
  // directory_iterator gives entries in no fixed order, so the names are sorted before the
  // comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"mail-account.json", "no-extension"})) << "no temporary file remains";
}

TEST(MailPrivateFile, FailuresNameTheStepAndThePath) {
  testing::TempWorkspace ws;
  ws.write("blocker", "a file");
  // "blocker" is a regular file, so no folder can be made below it. The error names the parent
  // folder, because that step fails before the file is reached.
  auto no_folder = write_private_file(ws.path("blocker/drafts/x.json"), "{}");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "создание каталога " + ws.path("blocker/drafts").string() + ": Not a directory");

  fs::create_directories(ws.path("drafts/taken.json/inner"));  // a folder where the file goes
  auto onto_folder = write_private_file(ws.path("drafts/taken.json"), "{}");
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(onto_folder.error(), "сохранение " + ws.path("drafts/taken.json").string() + ": Is a directory");
  EXPECT_TRUE(fs::is_directory(ws.path("drafts/taken.json/inner")));
  // One entry means that just taken.json is left: the failed save also removed its temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(ws.path("drafts")), fs::directory_iterator()), 1);
}

TEST(MailHeaderLine, LineBreaksBecomeSpacesAndEndsAreTrimmed) {
  // CR and LF are replaced one by one, so "\r\n" gives two spaces. The last case stays one line
  // and cannot start a second header.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"one\r\ntwo", "one  two"},
      {"  subject \r\n", "subject"},
      {"a\rb\nc", "a b c"},
      {"\n", ""},
      {"  \t ", ""},
      {"Имя <a@b.ru>", "Имя <a@b.ru>"},
      {"x\r\nBcc: evil@example.com", "x  Bcc: evil@example.com"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(sanitize_header_line(text), want) << text;
}

}  // namespace
}  // namespace tolva::mail
