// Window and application lifecycle on a real state: the shutdown sequence refuses open prompts,
// stops the recorder and removes its file, and closes the session; exit waits for a holder to
// bring the session back; reopen shows and focuses the main window when there is one.
#include <fstream>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "app/lifecycle.h"
#include "autonomy/config_store.h"
#include "platform/headless_window.h"
#include "telegram/bridge_config.h"
#include "shell_fixture.h"

namespace tolva::shell {
namespace {

using namespace std::chrono_literals;
using testing::SeededRoot;

class LifecycleTest : public ::testing::Test {
 protected:
  LifecycleTest() { state_ = make_shell_state(ShellStateInit{seeded_.persona()}); }

  void open_session_into_slot() { testing::open_session_into_slot(state_, seeded_.persona()); }
  size_t live_sessions() const { return session::open_persona_refs(seeded_.persona()); }

  SeededRoot seeded_;
  ShellState state_;
  HeadlessWindow window_;
};

TEST_F(LifecycleTest, CloseRefusesPromptsStopsTheRecorderAndClosesTheSession) {
  open_session_into_slot();
  ASSERT_EQ(live_sessions(), 1u);

  auto spawned = proc::Child::spawn(proc::Command("sleep", {"60"}));
  ASSERT_TRUE(spawned) << spawned.error();
  const fs::path wav_dir = seeded_.root() / "rec";
  fs::create_directories(wav_dir);
  std::ofstream(wav_dir / "mic.wav") << "RIFF";
  state_.recording->recording.emplace(
      Recording{std::make_unique<ProcessCapture>(std::move(*spawned)), SecureTempWav(wav_dir, wav_dir / "mic.wav")});

  std::latch opened(1);
  PermissionDecision decision;
  std::thread turn([&] {
    decision = await_permission_decision(*state_.pending_permissions, providers::PermissionPrompt{}, "perm-close", 60s,
                                         [&](const nlohmann::ordered_json& e) {
                                           if (e["t"] == "permission_request") opened.count_down();
                                         });
  });
  opened.wait();

  EXPECT_EQ(on_close_requested(state_, window_, kMainWindow), CloseOutcome::closing);
  turn.join();
  EXPECT_EQ(decision.reason, "denied");
  EXPECT_FALSE(state_.recording->recording.has_value());
  EXPECT_FALSE(fs::exists(wav_dir));
  EXPECT_EQ(state_.session->session, nullptr);
  EXPECT_EQ(live_sessions(), 0u) << "the session was closed, so its memory is sealed";
  EXPECT_FALSE(state_.session_busy->busy);
}

autonomy::ScheduleJob job(const char* id, bool enabled) {
  autonomy::ScheduleJob job;
  job.id = id;
  job.title = id;
  job.enabled = enabled;
  job.trigger = autonomy::DailyAt{8, 0};
  job.kind = autonomy::PromptJob{"сводка"};
  return job;
}

// The program stays to run jobs or to answer in Telegram: the switch with a job switched on, or
// the bridge on whatever the switch says.
TEST_F(LifecycleTest, KeepAliveNeedsASwitchedOnJobOrTheTelegramBridge) {
  struct Case {
    const char* label;
    bool keep_alive;
    std::vector<autonomy::ScheduleJob> jobs;
    bool telegram;
    bool expected;
  };
  const Case cases[] = {
      {"nothing stored", true, {}, false, false},
      {"switch on, every job off", true, {job("a", false), job("b", false)}, false, false},
      {"switch on, one job on", true, {job("a", false), job("b", true)}, false, true},
      {"switch off, job on", false, {job("a", true)}, false, false},
      {"switch off, telegram on", false, {}, true, true},
      {"switch on, no job, telegram on", true, {}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(autonomy::save_config(seeded_.persona(), autonomy::AutonomyConfig{c.keep_alive, c.jobs}));
    telegram::TelegramConfig bridge;
    bridge.enabled = c.telegram;
    ASSERT_TRUE(telegram::save_config(seeded_.persona(), bridge));
    EXPECT_EQ(should_keep_alive_on_close(seeded_.persona()), c.expected);
  }
}

// Kept alive, a closed window is hidden while a tray icon can bring it back or quit the program,
// and nothing of the run stops. With no tray icon anywhere a hidden or minimised run could only be
// ended by killing it, so the close ends it as it does without keep-alive.
TEST_F(LifecycleTest, KeptAliveCloseHidesWithATrayAndEndsTheRunWithout) {
  ASSERT_TRUE(autonomy::save_config(seeded_.persona(), autonomy::AutonomyConfig{true, {job("a", true)}}));
  open_session_into_slot();
  struct Case {
    bool tray;
    CloseOutcome outcome;
    bool visible;
    size_t sessions_after;
  };
  for (const Case& c : {Case{true, CloseOutcome::hidden, false, 1}, Case{false, CloseOutcome::closing, true, 0}}) {
    SCOPED_TRACE(c.tray ? "tray icon" : "no tray icon");
    HeadlessWindow window;
    state_.tray_present->store(c.tray);
    EXPECT_EQ(on_close_requested(state_, window, kMainWindow), c.outcome);
    EXPECT_EQ(window.visible(kMainWindow), c.visible);
    EXPECT_EQ(window.minimized(kMainWindow), false);
    EXPECT_EQ(live_sessions(), c.sessions_after);
    EXPECT_EQ(state_.session->session != nullptr, c.sessions_after == 1);
  }
}

TEST_F(LifecycleTest, CloseWithNothingOpenCompletes) {
  on_window_destroyed(state_);
  EXPECT_EQ(state_.session->session, nullptr);
  EXPECT_FALSE(state_.session_busy->busy);
}

TEST_F(LifecycleTest, ExitWaitsForTheHolderAndClosesTheReturnedSession) {
  open_session_into_slot();
  auto held = take_session(state_);
  ASSERT_TRUE(held && held->has_session());

  std::latch exiting(1);
  std::thread exit_thread([&] {
    exiting.count_down();
    on_exit(state_, 60s);
  });
  exiting.wait();
  held->release();  // the turn ends and puts the session back
  exit_thread.join();
  EXPECT_EQ(state_.session->session, nullptr);
  EXPECT_EQ(live_sessions(), 0u);
}

TEST_F(LifecycleTest, ExitGivesUpOnAHolderThatNeverReturns) {
  open_session_into_slot();
  auto held = take_session(state_);
  ASSERT_TRUE(held);
  on_exit(state_, 20ms);
  EXPECT_TRUE(held->has_session()) << "the holder keeps its session";
}

TEST_F(LifecycleTest, ReopenShowsAndFocusesTheMainWindowOnlyWhenItExists) {
  ASSERT_TRUE(window_.hide_window(kMainWindow));
  on_reopen(window_);
  EXPECT_EQ(window_.visible(kMainWindow), true);
  EXPECT_EQ(window_.focused(), std::string(kMainWindow));

  window_.remove_window(kMainWindow);
  on_reopen(window_);
  EXPECT_EQ(window_.visible(kMainWindow), std::nullopt);
  EXPECT_EQ(window_.focused(), std::nullopt);
}

TEST(SecureTempWavTest, MissingFileDoesNotStopTheFolderRemoval) {
  tolva::testing::TempWorkspace ws;
  const fs::path dir = ws.path("rec");
  fs::create_directories(dir / "nested");
  { SecureTempWav wav(dir, dir / "absent.wav"); }
  EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
}  // namespace tolva::shell
