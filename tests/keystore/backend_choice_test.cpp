// The key-store backend of a run without TOLVA_KEYSTORE: chosen once by whether the keychain
// answers, remembered in the support folder, kept on later runs even when the keychain is gone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "keystore/backend_choice.h"
#include "keystore/keychain.h"
#include "support/temp_workspace.h"

namespace tolva::keystore {
namespace {

using tolva::testing::TempWorkspace;

TEST(BackendChoiceTest, FirstRunChoosesByTheKeychainAndLaterRunsKeepTheChoice) {
  struct Case {
    const char* name;
    std::optional<KeychainError> first_run_failure;
    std::optional<KeychainError> later_run_failure;
    std::string chosen;
    bool later_warns;
  };
  const std::vector<Case> cases = {
      {"answering keychain", std::nullopt, std::nullopt, "os", false},
      {"keychain gone after the first run", std::nullopt, KeychainError::no_storage_access("no bus"), "os", true},
      {"no keychain at first", KeychainError::no_storage_access("no bus"), std::nullopt, "dev-file", false},
      {"keychain failing on its own", KeychainError::platform_failure("locked"), std::nullopt, "dev-file", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempWorkspace ws;
    const auto support = ws.path("base/Tolva");
    MemoryKeychain keychain;
    keychain.fail_with(c.first_run_failure);
    BackendChoice first = choose_backend(support, keychain);
    EXPECT_EQ(first.backend, c.chosen);
    EXPECT_FALSE(first.remembered);
    EXPECT_FALSE(first.warning.has_value());
    EXPECT_EQ(ws.read("base/Tolva/keystore-backend"), c.chosen + "\n");
    struct stat st {};
    ASSERT_EQ(::stat(support.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    keychain.fail_with(c.later_run_failure);
    BackendChoice later = choose_backend(support, keychain);
    EXPECT_EQ(later.backend, c.chosen);
    EXPECT_TRUE(later.remembered);
    EXPECT_EQ(later.warning.has_value(), c.later_warns);
  }
}

TEST(BackendChoiceTest, UnknownRememberedValueIsChosenAgainAndNoSupportFolderRemembersNothing) {
  TempWorkspace ws;
  ws.write("Tolva/keystore-backend", "plain-text\n");
  MemoryKeychain keychain;
  BackendChoice chosen = choose_backend(ws.path("Tolva"), keychain);
  EXPECT_EQ(chosen.backend, "os");
  EXPECT_FALSE(chosen.remembered);
  EXPECT_EQ(ws.read("Tolva/keystore-backend"), "os\n");

  keychain.fail_with(KeychainError::no_storage_access("no bus"));
  BackendChoice unremembered = choose_backend(std::nullopt, keychain);
  EXPECT_EQ(unremembered.backend, "dev-file");
  EXPECT_FALSE(unremembered.warning.has_value());
}

TEST(BackendChoiceTest, UnwritableSupportFolderWarnsAndTheChoiceStands) {
  TempWorkspace ws;
  ws.write("blocker", "a file where the folder should be");
  MemoryKeychain keychain;
  BackendChoice chosen = choose_backend(ws.path("blocker/Tolva"), keychain);
  EXPECT_EQ(chosen.backend, "os");
  ASSERT_TRUE(chosen.warning.has_value());
  EXPECT_NE(chosen.warning->find("not remembered"), std::string::npos);
}

}  // namespace
}  // namespace tolva::keystore
