// Recall gives the same answers as the engine gave when they were recorded: every field of every
// hit, in order, with its tags and score, for the probe's fixture set and for a store of 1000
// generated turns. The recordings were made before recall was sped up; a change that moves a
// single byte of an answer fails here (bench/recall_identity.sh checks the larger stores). They
// were made again once when conversation successors stopped crossing into the next conversation
// stored: four fixture answers lost the first turn of an unrelated conversation at their end.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/crypto.h"
#include "common/files.h"
#include "common/process.h"
#include "support/paths.h"
#include "support/temp_workspace.h"

namespace tolva {
namespace {

const std::filesystem::path kFixture = testing::source_dir() / "bench/data/conversations_ru_en.json";

// What a program printed on standard output, with none of the caller's VEMO_* options set.
std::string run(const std::string& program, std::vector<std::string> args) {
  proc::Command cmd(testing::bin_dir() / program, std::move(args));
  cmd.clear_env = true;
  cmd.set_env("TMPDIR", std::filesystem::temp_directory_path().string());
  cmd.stdin_mode = proc::Stdio::Null;
  cmd.total_timeout = proc::Millis(240000);
  auto out = proc::run(cmd);
  EXPECT_TRUE(out) << (out ? "" : out.error());
  if (!out) return {};
  EXPECT_TRUE(out->status.success()) << program << ": " << out->status.describe() << "\n" << out->stderr_text;
  return out->stdout_text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(RecallIdentity, FixtureAnswersAreTheRecordedOnes) {
  auto recorded = read_file(testing::source_dir() / "tests/vemora/data/recall_fixture_k12.dump");
  ASSERT_TRUE(recorded) << recorded.error();
  const auto want = lines_of(*recorded);
  const auto got = lines_of(run("memory_probe", {"run", kFixture.string(), "--k", "12", "--dump"}));
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "question " << i + 1;
  // A smaller limit takes other paths through selection.
  EXPECT_EQ(sha256_hex(run("memory_probe", {"run", kFixture.string(), "--k", "5", "--dump"})),
            "f18e87ba247c14f906f4448a56bd45332ec7055bf781f0d9646e5bf63c475e64");
}

TEST(RecallIdentity, GeneratedStoreAnswersAreTheRecordedOnes) {
  testing::TempWorkspace ws;
  const auto store = ws.write("store.json", run("memory_data_maker", {"--turns", "1000", "--questions", "200"}));
  EXPECT_EQ(sha256_hex(run("memory_probe", {"run", store.string(), "--k", "12", "--dump"})),
            "2f7183635b7564d7fb9b7639ec863cda815ca0222cce739288003e35e0f7ae90");
}

}  // namespace
}  // namespace tolva
