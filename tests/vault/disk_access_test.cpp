// Disk encryption status: the fdesetup output reader, and the Linux probe over a fake sysfs tree
// laid out as the kernel lays out block devices and their dm slaves.
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <string>

#include "support/temp_workspace.h"
#include "vault/disk_access.h"

namespace tolva::vault {
namespace {

using State = DiskEncryptionStatus::State;
using tolva::testing::TempWorkspace;

TEST(FdesetupOutput, MatchesThePhrasesInAnyCase) {
  struct Case {
    const char* text;
    bool succeeded;
    State state;
    const char* label;
  } cases[] = {
      {"FileVault is On.\n", true, State::On, "FileVault"},
      {"  fileVAULT IS ON  ", false, State::On, "FileVault"},
      {"FileVault is Off.", true, State::Off, "FileVault отключён"},
      {"  Something Else \n", true, State::Unknown, "неизвестный вывод fdesetup: Something Else"},
      {"", false, State::Unknown, "fdesetup вернул ошибку: "},
      {"\nError: No Access\n", false, State::Unknown, "fdesetup вернул ошибку: Error: No Access"},
  };
  for (const auto& c : cases) {
    DiskEncryptionStatus status = parse_fdesetup_output(c.text, c.succeeded);
    EXPECT_EQ(status.state, c.state) << c.text;
    EXPECT_EQ(status.label(), c.label) << c.text;
  }
}

TEST(LinuxDiskAccess, ReadsDmCryptFromSysfs) {
  TempWorkspace sys;
  // 253:0 is a LUKS mapping; 253:1 an LVM volume stacked on it; 253:2 a plain LVM volume; 8:1 a
  // partition with no dm layer.
  sys.write("dev/block/253:0/dm/uuid", "CRYPT-LUKS2-0123-cryptroot\n");
  sys.write("dev/block/253:1/dm/uuid", "LVM-abc\n");
  fs::create_directories(sys.path("dev/block/253:1/slaves"));
  fs::create_directory_symlink(sys.path("dev/block/253:0"), sys.path("dev/block/253:1/slaves/dm-0"));
  sys.write("dev/block/253:2/dm/uuid", "LVM-def\n");
  sys.write("dev/block/8:1/dev", "8:1\n");
  LinuxDiskAccess disk(sys.root());

  EXPECT_EQ(disk.device_encryption(makedev(253, 0)).state, State::On);
  EXPECT_EQ(disk.device_encryption(makedev(253, 1)).label(), "dm-crypt");
  const std::string not_found = "dm-crypt не обнаружен";
  for (dev_t plain : {makedev(253, 2), makedev(8, 1), makedev(0, 42)}) {
    DiskEncryptionStatus status = disk.device_encryption(plain);
    EXPECT_EQ(status.state, State::Unknown);
    EXPECT_EQ(status.label(), not_found);
  }
  EXPECT_EQ(disk.disk_encryption("/nonexistent/folder").label(), not_found);
}

}  // namespace
}  // namespace tolva::vault
