// One pending store shared by several programs at once: tolva-office-tools processes in one-shot
// mode propose documents while two threads of this program (the shell's approval code) approve
// whatever waits. No proposal is lost or doubled and every approved document is written once.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/process.h"
#include "office/office_pending.h"
#include "support/paths.h"
#include "support/temp_workspace.h"

namespace tolva::office_tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(PendingProcesses, ProposalsFromManyProgramsAreApprovedOnceEach) {
  constexpr int kProcesses = 6, kEach = 5;
  tolva::testing::TempWorkspace ws;
  const fs::path persona = ws.path("personas/vela");

  // Each process proposes its documents one after another; the processes run side by side.
  std::vector<std::jthread> proposers;
  std::atomic<int> proposed{0};
  for (int p = 0; p < kProcesses; ++p) {
    proposers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        const std::string target = ws.path("out/" + std::to_string(p) + "-" + std::to_string(i) + ".docx").string();
        proc::Command command(tolva::testing::bin_dir() / "tolva-office-tools",
                              {"--persona-dir", persona.string(), "--call", "office_write_docx", "--args",
                               json{{"path", target}, {"markdown", "# Документ"}}.dump()});
        command.total_timeout = std::chrono::seconds(60);
        command.env_changes.emplace("TOLVA_KEYSTORE", "test-file");
        auto out = proc::run(command);
        if (out && out->status.success()) ++proposed;
      }
    });
  }
  std::atomic<bool> proposing{true};
  std::atomic<int> approved{0}, taken{0};
  auto approver = [&] {
    for (;;) {
      const bool last_round = !proposing;
      for (const auto& action : office::list_office_pending(persona, office::OfficePendingStatus::pending_approval)) {
        auto decided = office::approve_office_pending(persona, action.id);
        if (decided) {
          ++approved;
        } else if (decided.error() == "офисная заявка " + action.id + " уже обработана") {
          ++taken;  // the other thread was first
        } else {
          ADD_FAILURE() << decided.error();
        }
      }
      if (last_round) return;
    }
  };
  {
    std::jthread a(approver), b(approver);
    proposers.clear();  // joins
    proposing = false;
  }

  EXPECT_EQ(proposed.load(), kProcesses * kEach);
  EXPECT_EQ(approved.load(), kProcesses * kEach);
  std::set<std::string> ids;
  for (const auto& action : office::load_office_pending_all(persona)) {
    EXPECT_TRUE(ids.insert(action.id).second) << "id twice: " << action.id;
    EXPECT_EQ(action.status, office::OfficePendingStatus::executed) << action.id;
    EXPECT_EQ(action.result_summary, "записан .docx (1 блоков)");
    EXPECT_TRUE(fs::is_regular_file(action.target_path)) << action.target_path;
  }
  EXPECT_EQ(ids.size(), size_t(kProcesses * kEach));
  EXPECT_FALSE(fs::exists(ws.path("out/.tolva-backups"))) << "a document written twice would have left a copy";
}

}  // namespace
}  // namespace tolva::office_tools
