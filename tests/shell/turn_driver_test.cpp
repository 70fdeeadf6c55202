// The end of a failed window turn: when its "error" event reaches the page, the turn has already
// let go of the busy flag and put the session back, so a message the page sends at once is
// admitted. Checked from inside the emitter, at the instant the event is emitted.
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/lifecycle.h"
#include "app/say_command.h"
#include "app/turn_driver.h"
#include "shell_fixture.h"

namespace tolva::shell {
namespace {

using namespace std::chrono_literals;
using testing::SeededRoot;

// What the shared state looked like while the "error" event was being emitted.
struct StateAtError {
  std::string text;
  bool turn_in_flight = true;
  bool session_busy = true;
  bool session_in_slot = false;
};

class TurnEndTest : public ::testing::Test {
 protected:
  TurnEndTest() { state_ = make_shell_state(ShellStateInit{seeded_.persona()}); }
  ~TurnEndTest() override { state_.turn_threads->join_all(); }  // no turn outlives the workspace

  void open_session_into_slot() { testing::open_session_into_slot(state_, seeded_.persona()); }

  // Starts a turn as tolva_say does and waits, bounded, for its "error" event.
  StateAtError fail_a_turn(std::string text) {
    auto seen = std::make_shared<std::promise<StateAtError>>();
    ShellState state = state_;
    TurnEmitter emit = std::make_shared<const std::function<void(const nlohmann::ordered_json&)>>(
        [seen, state](const nlohmann::ordered_json& event) {
          if (event["t"] != "error") return;
          StateAtError at{event["text"].get<std::string>(), state.turn_in_flight->load(), false, false};
          {
            std::lock_guard busy(state.session_busy->mutex);
            at.session_busy = state.session_busy->busy;
          }
          {
            std::lock_guard slot(state.session->mutex);
            at.session_in_slot = state.session->session != nullptr;
          }
          seen->set_value(std::move(at));
        });
    std::future<StateAtError> at = seen->get_future();
    Status started = say_with_emitter(state_, std::move(text), std::nullopt, std::nullopt, emit);
    EXPECT_TRUE(started) << started.error();
    if (!started || at.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "no error event";
      return {};
    }
    StateAtError result = at.get();
    // The turn's thread ends by dropping its copy of the state (and the emitter's); wait for that,
    // bounded, so nothing of the turn outlives the workspace.
    emit.reset();
    state = ShellState{};
    for (int i = 0; i < 6000 && state_.turn_in_flight.use_count() > 1; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(state_.turn_in_flight.use_count(), 1) << "the turn's thread still holds the state";
    return result;
  }

  SeededRoot seeded_;
  ShellState state_;
};

TEST_F(TurnEndTest, ATurnWithNoSessionLetsGoOfTheFlagBeforeItsError) {
  const StateAtError at = fail_a_turn("Привет");
  EXPECT_EQ(at.text, kCoreNotInitialised);
  EXPECT_FALSE(at.turn_in_flight);
  EXPECT_FALSE(at.session_busy);
}

TEST_F(TurnEndTest, ATurnThatFailsPutsTheSessionBackAndClearsTheFlagBeforeItsError) {
  open_session_into_slot();
  const StateAtError at = fail_a_turn("   ");
  EXPECT_EQ(at.text, "пустой вопрос — ход не состоялся, в память и журнал не пишется");
  EXPECT_FALSE(at.turn_in_flight);
  EXPECT_FALSE(at.session_busy);
  EXPECT_TRUE(at.session_in_slot);
}

TEST_F(TurnEndTest, ExitWaitsForTheTurnOnItsThread) {
  TurnEmitter emit = std::make_shared<const std::function<void(const nlohmann::ordered_json&)>>(
      [](const nlohmann::ordered_json&) { std::this_thread::sleep_for(200ms); });
  ASSERT_TRUE(say_with_emitter(state_, "Привет", std::nullopt, std::nullopt, emit));
  emit.reset();
  on_exit(state_);
  EXPECT_EQ(state_.turn_in_flight.use_count(), 1) << "the turn outlived the exit";
  EXPECT_FALSE(state_.turn_in_flight->load());
  auto refused = say_with_emitter(state_, "Привет", std::nullopt, std::nullopt, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(state_.turn_in_flight->load()) << "a turn that cannot start leaves the flag free";
}

}  // namespace
}  // namespace tolva::shell
