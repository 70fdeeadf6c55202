// The development tool named in the anchor refusal, run as a real program through the shell with
// exactly the command line the refusal ends with, against a dev-file key store in a fake data
// folder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "persona/loader.h"
#include "persona/seals.h"
#include "persona_fixture.h"

namespace tolva::persona {
namespace {

using tolva::testing::ScopedEnv;
using testing::PersonaFixture;

// The folder the build put tolva-seal-anchor in.
std::string bin_dir() { return SEAL_ANCHOR_DIR; }

// Runs a command line through /bin/sh with the built programs first on PATH; the exit code.
int run_shell(const std::string& command) {
  std::string path = bin_dir() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  ScopedEnv env("PATH", path.c_str());
  int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SealAnchorTool : public ::testing::Test {
 protected:
  void SetUp() override {
    data_dir_ = p_.root() / "xdg-data";
    p_.remove_anchor();
  }
  fs::path dev_key() const { return data_dir_ / "tolva-desk-dev" / "ada_seals-witness.key"; }

  PersonaFixture p_;
  fs::path data_dir_;
  ScopedEnv home_{"HOME", "/nonexistent-home"};
  ScopedEnv xdg_{"XDG_DATA_HOME", nullptr};
};

TEST_F(SealAnchorTool, TheRefusalsCommandWritesAnAnchorThatLoads) {
  ScopedEnv xdg("XDG_DATA_HOME", data_dir_.c_str());
  ScopedEnv dev("TOLVA_KEYSTORE", "dev-file");
  auto refused = load(p_.folder());
  ASSERT_FALSE(refused);
  const std::string marker = "инициализируйте dev-якорь: ";
  const std::string command = refused.error().substr(refused.error().find(marker) + marker.size());
  EXPECT_EQ(command, anchor_command(p_.root(), "ada"));

  {
    ScopedEnv unset("TOLVA_KEYSTORE", nullptr);  // the command line sets it itself
    ASSERT_EQ(run_shell("cd / && " + command), 0);
  }
  EXPECT_TRUE(fs::exists(dev_key()));
  auto loaded = load(p_.folder());
  EXPECT_TRUE(loaded) << loaded.error();
  // Running it again with the same seals is harmless.
  EXPECT_EQ(run_shell(command), 0);
}

TEST_F(SealAnchorTool, RefusesWhatWouldNotMakeASoundAnchor) {
  ScopedEnv xdg("XDG_DATA_HOME", data_dir_.c_str());
  const std::string command = anchor_command(p_.root(), "ada");
  const std::string good_seals = p_.read("seals.yaml");

  p_.write("seals.yaml", good_seals + "  job.yaml: 00\n");
  EXPECT_EQ(run_shell(command), 1) << "extra key";
  p_.write("seals.yaml", "seals:\n  covenant.yaml: 00\n");
  EXPECT_EQ(run_shell(command), 1) << "incomplete seals";
  EXPECT_FALSE(fs::exists(dev_key()));

  p_.write("seals.yaml", good_seals);
  EXPECT_EQ(run_shell("TOLVA_KEYSTORE=test-file tolva-seal-anchor --root '" + p_.root().string() +
                      "' personas/ada"),
            1)
      << "only the dev-file store is written";

  // An anchor already kept for the persona is a witness: a different one is never replaced.
  fs::create_directories(dev_key().parent_path());
  {
    std::FILE* f = std::fopen(dev_key().c_str(), "w");
    std::fputs("covenant.yaml: 00\nessence.yaml: 11\ncharacter.nature: 22\n", f);
    std::fclose(f);
  }
  EXPECT_EQ(run_shell(command), 1);
  ScopedEnv dev("TOLVA_KEYSTORE", "dev-file");
  EXPECT_FALSE(load(p_.folder()));
}

}  // namespace
}  // namespace tolva::persona
