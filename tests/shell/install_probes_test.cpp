// The installation probes and the bug report's seven codes on a seeded persona and on a bare
// folder; the engine and tool lookups go through search lists the test makes.
#include "app/install_probes.h"

#include <gtest/gtest.h>

#include "app/bug_report.h"
#include "common/files.h"
#include "keystore/keystore.h"
#include "shell_fixture.h"

namespace tolva::shell {
namespace {

using testing::SeededRoot;

TEST(InstallProbes, ASeededPersonaAgainstABareFolder) {
  SeededRoot seeded;
  tolva::testing::ScopedEnv rtk_on("TOLVA_RTK", nullptr);
  const fs::path bare = seeded.root() / "personas" / "bare";
  ASSERT_TRUE(create_private_dir(bare));

  EXPECT_TRUE(probe_core(seeded.persona()));
  EXPECT_FALSE(probe_core(bare));
  EXPECT_TRUE(probe_memory(seeded.persona()).ok());
  EXPECT_FALSE(probe_memory(bare).ok());
  ASSERT_TRUE(write_file_atomic(seeded.persona() / "memory.db.seal_warning", "2025-03-09T07:05:41Z — disk full\n"));
  EXPECT_EQ(probe_memory(seeded.persona()).seal_warning, "2025-03-09T07:05:41Z — disk full");
  EXPECT_FALSE(probe_memory(seeded.persona()).ok());
  EXPECT_TRUE(keystore_is_chosen("файловое хранилище"));
  EXPECT_FALSE(keystore_is_chosen("носитель не выбран: …"));
  EXPECT_EQ(probe_persona_id(fs::path("/r/personas/nova")), "nova");
  EXPECT_EQ(probe_persona_id(fs::path("/r/personas/\xff")), "vela");

  tolva::testing::TempWorkspace tools;
  const BinarySearch nowhere{{tools.path("empty")}};
  EXPECT_FALSE(probe_compressor(nowhere));
  tools.write("bin/rtk", "#!/bin/sh\n");
  EXPECT_TRUE(probe_compressor(BinarySearch{{tools.path("bin")}}));
  tolva::testing::ScopedEnv rtk_off("TOLVA_RTK", "0");
  EXPECT_FALSE(probe_compressor(BinarySearch{{tools.path("bin")}}));

  // The codes of the report: the core, the memory and the cloud key follow the folder and the key store.
  ASSERT_TRUE(fs::remove(seeded.persona() / "memory.db.seal_warning"));
  ASSERT_TRUE(keystore::save(seeded.root(), "providers/kavra-key", "k"));
  const auto codes = sanitize_doctor_codes(seeded.root(), seeded.persona());
  ASSERT_EQ(codes.size(), 7u);
  EXPECT_EQ(codes[0], "CORE_OK");
  EXPECT_EQ(codes[3], "MEMORY_OK");
  EXPECT_EQ(codes[5], "CLOUD_KEY_OK");
  EXPECT_EQ(codes[6], "COMPRESSOR_MISSING") << "TOLVA_RTK is 0";
  const auto bare_codes = sanitize_doctor_codes(seeded.root() / "elsewhere", bare);
  EXPECT_EQ(bare_codes[0], "CORE_FAIL");
  EXPECT_EQ(bare_codes[3], "MEMORY_WARN");
  EXPECT_EQ(bare_codes[5], "CLOUD_KEY_MISSING");
}

}  // namespace
}  // namespace tolva::shell
