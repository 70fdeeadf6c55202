// The tray's actions over the headless window and a real state: restoring brings a hidden or
// minimised window back in front, and quitting refuses the open permission prompt before it
// asks for exit code 0.
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "app/tray_actions.h"
#include "platform/headless_window.h"
#include "shell_fixture.h"

namespace tolva::shell {
namespace {

using namespace std::chrono_literals;

TEST(TrayActionsTest, RestoreShowsUnminimisesAndFocusesTheMainWindow) {
  HeadlessWindow window;
  ASSERT_TRUE(window.hide_window(kMainWindow));
  ASSERT_TRUE(window.minimize_window(kMainWindow));
  restore_main_window(window);
  EXPECT_EQ(window.visible(kMainWindow), true);
  EXPECT_EQ(window.minimized(kMainWindow), false);
  EXPECT_EQ(window.focused(), std::string(kMainWindow));

  window.remove_window(kMainWindow);
  restore_main_window(window);
  EXPECT_EQ(window.visible(kMainWindow), std::nullopt);
  EXPECT_EQ(window.focused(), std::nullopt);
}

TEST(TrayActionsTest, QuitRefusesOpenPromptsThenAsksForExitZero) {
  testing::SeededRoot seeded;
  ShellState state = make_shell_state(ShellStateInit{seeded.persona()});
  HeadlessWindow window;
  std::latch opened(1);
  PermissionDecision decision;
  std::thread turn([&] {
    decision = await_permission_decision(*state.pending_permissions, providers::PermissionPrompt{}, "perm-tray", 60s,
                                         [&](const nlohmann::ordered_json& e) {
                                           if (e["t"] == "permission_request") opened.count_down();
                                         });
  });
  opened.wait();
  quit_from_tray(state, window);
  turn.join();
  EXPECT_EQ(decision.reason, "denied");
  EXPECT_EQ(window.exit_code(), 0);
}

}  // namespace
}  // namespace tolva::shell
