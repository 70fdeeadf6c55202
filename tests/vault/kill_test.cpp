// Kill tests: a child process seals or opens a persona and is stopped at each fault point of its
// file work in turn (every chunk written or wiped, every rename and removal), then killed with
// SIGKILL. After each kill the next open must yield the whole database: quick_check ok, every
// committed row and the ledger present.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <functional>
#include <string>
#include <vector>

#include "vault/vault.h"
#include "vault_fixture.h"

extern char** environ;

namespace tolva::vault {
namespace {

using testing::VaultFixture;

enum class Outcome { Stopped, Finished, Failed };

Outcome run_child(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = VAULT_CHILD;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return Outcome::Failed;
  int status = 0;
  if (waitpid(pid, &status, WUNTRACED) != pid) return Outcome::Failed;
  if (WIFSTOPPED(status)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return Outcome::Stopped;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Outcome::Finished : Outcome::Failed;
}

constexpr int kOldRows = 60;
constexpr int kAllRows = 160;

// An open persona whose session crashed: an older container (rows 1..60), and a plain database
// with rows 61..160 committed into its write-ahead log only.
void interrupted_session(const VaultFixture& f) {
  // Over a megabyte, so that writes and wipes pass several chunks.
  testing::add_rows(f.file("memory.db"), 1, kOldRows, 20000);
  testing::write_bytes(f.file("taint_ledger.json"), testing::kLedger);
  auto vault = MemoryAtRestVault::load_or_create(f.root(), "ada");
  ASSERT_TRUE(vault) << vault.error();
  ASSERT_TRUE(seal_db_at_rest(*vault, f.folder()));
  ASSERT_TRUE(unseal_db_for_session(*vault, f.folder()));
  ASSERT_EQ(run_child({"write", f.folder().string(), std::to_string(kOldRows + 1),
                       std::to_string(kAllRows)}),
            Outcome::Failed);  // it kills itself
  ASSERT_GT(fs::file_size(f.file("memory.db-wal")), 0u);
}

void sealed_persona(const VaultFixture& f) {
  interrupted_session(f);
  auto vault = MemoryAtRestVault::load_or_create(f.root(), "ada");
  ASSERT_TRUE(vault);
  ASSERT_TRUE(seal_db_at_rest(*vault, f.folder()));
  ASSERT_EQ(testing::file_names(f.folder()), std::vector<std::string>{"memory.db.vault"});
}

struct KillCase {
  const char* name;
  const char* op;
  std::function<void(const VaultFixture&)> state;
};

void PrintTo(const KillCase& k, std::ostream* os) { *os << k.name; }

class VaultKill : public ::testing::TestWithParam<KillCase> {};

TEST_P(VaultKill, NextOpenHasEveryCommittedRow) {
  VaultFixture f;
  GetParam().state(f);
  if (HasFatalFailure()) return;
  const fs::path saved = f.root() / "saved-state";
  fs::copy(f.folder(), saved, fs::copy_options::recursive);
  auto restore = [&] {
    fs::remove_all(f.folder());
    fs::copy(saved, f.folder(), fs::copy_options::recursive);
  };

  const fs::path count_file = f.root() / "points";
  ASSERT_EQ(run_child({GetParam().op, f.folder().string(), "0", count_file.string()}), Outcome::Finished);
  const long points = std::stol(testing::read_bytes(count_file));
  ASSERT_GE(points, 5) << "too few fault points to mean anything";

  for (long k = 1; k <= points; ++k) {
    restore();
    ASSERT_EQ(run_child({GetParam().op, f.folder().string(), std::to_string(k), count_file.string()}),
              Outcome::Stopped)
        << "point " << k;
    auto reopened = prepare_for_session_open(f.folder());
    ASSERT_TRUE(reopened) << "point " << k << ": " << reopened.error();
    ASSERT_TRUE(reopened->has_value());
    EXPECT_EQ(testing::quick_check(f.file("memory.db")), "ok") << "point " << k;
    EXPECT_EQ(testing::row_ids(f.file("memory.db")), testing::range(1, kAllRows)) << "point " << k;
    EXPECT_EQ(testing::read_bytes(f.file("taint_ledger.json")), testing::kLedger) << "point " << k;
  }
}

const KillCase kKillCases[] = {
    {"SealOfAnOpenPersona", "seal", interrupted_session},
    {"OpenOfASealedPersona", "open", sealed_persona},
    {"OpenAfterAnInterruptedSession", "open", interrupted_session},
};

INSTANTIATE_TEST_SUITE_P(All, VaultKill, ::testing::ValuesIn(kKillCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolva::vault
