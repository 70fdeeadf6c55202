// The key-store backend of a run without TOLVA_KEYSTORE: chosen once by whether the Secret
// Service is ready, remembered in the support folder, kept on later runs even when the keychain is gone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "keystore/backend_choice.h"
#include "support/temp_workspace.h"

namespace tolva::keystore {
namespace {

using tolva::testing::TempWorkspace;

TEST(BackendChoiceTest, FirstRunChoosesByTheKeychainAndLaterRunsKeepTheChoice) {
  struct Case {
    const char* name;
    bool ready_at_first;
    bool ready_later;
    std::string chosen;
    bool later_warns;
  };
  const std::vector<Case> cases = {
      {"ready keychain", true, true, "os", false},
      {"keychain gone after the first run", true, false, "os", true},
      {"no keychain at first", false, true, "dev-file", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempWorkspace ws;
    const auto support = ws.path("base/Tolva");
    BackendChoice first = choose_backend(support, [&] { return c.ready_at_first; });
    EXPECT_EQ(first.backend, c.chosen);
    EXPECT_FALSE(first.remembered);
    EXPECT_FALSE(first.warning.has_value());
    EXPECT_EQ(ws.read("base/Tolva/keystore-backend"), c.chosen + "\n");
    struct stat st {};
    ASSERT_EQ(::stat(support.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    BackendChoice later = choose_backend(support, [&] { return c.ready_later; });
    EXPECT_EQ(later.backend, c.chosen);
    EXPECT_TRUE(later.remembered);
    EXPECT_EQ(later.warning.has_value(), c.later_warns);
  }
}

TEST(BackendChoiceTest, UnknownRememberedValueIsChosenAgainAndNoSupportFolderRemembersNothing) {
  TempWorkspace ws;
  ws.write("Tolva/keystore-backend", "plain-text\n");
  BackendChoice chosen = choose_backend(ws.path("Tolva"), [] { return true; });
  EXPECT_EQ(chosen.backend, "os");
  EXPECT_FALSE(chosen.remembered);
  EXPECT_EQ(ws.read("Tolva/keystore-backend"), "os\n");

  BackendChoice unremembered = choose_backend(std::nullopt, [] { return false; });
  EXPECT_EQ(unremembered.backend, "dev-file");
  EXPECT_FALSE(unremembered.warning.has_value());
}

TEST(BackendChoiceTest, UnwritableSupportFolderWarnsAndTheChoiceStands) {
  TempWorkspace ws;
  ws.write("blocker", "a file where the folder should be");
  BackendChoice chosen = choose_backend(ws.path("blocker/Tolva"), [] { return true; });
  EXPECT_EQ(chosen.backend, "os");
  ASSERT_TRUE(chosen.warning.has_value());
  EXPECT_NE(chosen.warning->find("not remembered"), std::string::npos);
}

}  // namespace
}  // namespace tolva::keystore

namespace tolva::keystore {
namespace {

// With no session bus named, the question starts none and the answer is no.
TEST(BackendChoiceTest, NoSessionBusMeansNoSecretService) {
  for (const char* address : {static_cast<const char*>(nullptr), "", "disabled:"}) {
    tolva::testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address);
    EXPECT_FALSE(secret_service_ready()) << (address ? address : "<unset>");
  }
}

}  // namespace
}  // namespace tolva::keystore

namespace tolva::keystore {
namespace {

// A selector already there, even an empty one, is the user's: nothing is chosen or written.
TEST(BackendChoiceTest, PresentSelectorIsLeftAlone) {
  tolva::testing::TempWorkspace ws;
  tolva::testing::ScopedEnv data("XDG_DATA_HOME", ws.path("data").c_str());
  for (const char* selector : {"", "test-file"}) {
    tolva::testing::ScopedEnv keystore("TOLVA_KEYSTORE", selector);
    select_backend_for_run();
    EXPECT_EQ(std::string(std::getenv("TOLVA_KEYSTORE")), selector);
    EXPECT_FALSE(std::filesystem::exists(ws.path("data/Tolva/keystore-backend")));
  }
}

}  // namespace
}  // namespace tolva::keystore
