// The bug report's seven diagnostic codes from the installation probes, on a seeded persona and
// on a bare folder; programs are looked up in search lists the test makes.
#include <gtest/gtest.h>

#include "app/bug_report.h"
#include "common/files.h"
#include "keystore/keystore.h"
#include "shell_fixture.h"

namespace tolva::shell {
namespace {

using testing::SeededRoot;

TEST(BugReportCodes, FollowTheFolderTheKeyStoreAndThePrograms) {
  SeededRoot seeded;
  tolva::testing::ScopedEnv rtk_on("TOLVA_RTK", nullptr);
  tolva::testing::TempWorkspace tools;
  tools.write("bin/rtk", "#!/bin/sh\n");
  const BinarySearch with_rtk{{tools.path("bin")}};
  const BinarySearch nothing{{tools.path("empty")}};
  ASSERT_TRUE(keystore::save(seeded.root(), "providers/kavra-key", "k"));

  const auto codes = sanitize_doctor_codes(seeded.root(), seeded.persona(), with_rtk);
  ASSERT_EQ(codes.size(), 7u);
  EXPECT_EQ(codes[0], "CORE_OK");
  EXPECT_EQ(codes[1], "KEYSTORE_OK");
  EXPECT_EQ(codes[3], "MEMORY_OK");
  EXPECT_TRUE(codes[4] == "DISK_ENC_OK" || codes[4] == "DISK_ENC_WARN") << codes[4];
  EXPECT_EQ(codes[5], "CLOUD_KEY_OK");
  EXPECT_EQ(codes[6], "COMPRESSOR_OK");

  // A seal that did not finish, the compressor switched off, no cloud key: the warnings.
  ASSERT_TRUE(write_file_atomic(seeded.persona() / "memory.db.seal_warning", "2025-03-09T07:05:41Z — disk full\n"));
  ASSERT_TRUE(keystore::save(seeded.root(), "providers/kavra-key", " "));
  tolva::testing::ScopedEnv rtk_off("TOLVA_RTK", "0");
  const auto warned = sanitize_doctor_codes(seeded.root(), seeded.persona(), with_rtk);
  EXPECT_EQ(warned[3], "MEMORY_WARN");
  EXPECT_EQ(warned[5], "CLOUD_KEY_MISSING");
  EXPECT_EQ(warned[6], "COMPRESSOR_MISSING");

  const fs::path bare = seeded.root() / "personas" / "bare";
  ASSERT_TRUE(create_private_dir(bare));
  const auto bare_codes = sanitize_doctor_codes(seeded.root() / "elsewhere", bare, nothing);
  EXPECT_EQ(bare_codes[0], "CORE_FAIL");
  EXPECT_EQ(bare_codes[3], "MEMORY_WARN");
  EXPECT_EQ(bare_codes[5], "CLOUD_KEY_MISSING");
}

}  // namespace
}  // namespace tolva::shell
