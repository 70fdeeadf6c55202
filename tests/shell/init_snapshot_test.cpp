// The start snapshot while a turn holds the session: during a turn beside the window it answers
// at once with the tab the lent session is on, leaves the session with its holder and opens none
// of its own; during the window's own turn it refuses.
#include "app/init_snapshot.h"

#include <chrono>

#include <gtest/gtest.h>

#include "app/topic_commands.h"
#include "shell_fixture.h"

namespace tolva::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::SeededRoot;

class InitSnapshotTest : public ::testing::Test {
 protected:
  InitSnapshotTest() { state_ = make_shell_state(ShellStateInit{seeded_.persona()}); }

  SeededRoot seeded_;
  ShellState state_;
};

TEST_F(InitSnapshotTest, DuringABackgroundTurnTheSnapshotShowsTheLentSessionsTabAtOnce) {
  ASSERT_TRUE(init_with_state(state_)) << "the first snapshot opens the session";
  ASSERT_TRUE(create_topic_tab(state_, std::string("Счета")));

  // A turn beside the window: the busy flag, then the session taken out of the slot for as long
  // as it runs.
  state_.turn_in_flight->store(true);
  auto turn = take_session(state_);
  ASSERT_TRUE(turn && turn->has_session());
  session::Session* const lent = turn->get();

  const auto started = std::chrono::steady_clock::now();
  auto snapshot = init_with_state(state_);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "no wait for the session";
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ((*snapshot)["activeTopicNo"], 2);
  ASSERT_EQ((*snapshot)["topics"].size(), 2u);
  EXPECT_EQ((*snapshot)["topics"][1]["active"], true);
  EXPECT_EQ((*snapshot)["ready"], true);
  EXPECT_EQ(session::open_persona_refs(seeded_.persona()), 1u) << "no second session was opened";
  auto tabs = list_topic_tabs(state_);
  ASSERT_TRUE(tabs) << tabs.error();
  EXPECT_EQ(json(*tabs)[1]["active"], true) << "a peek while the session is lent sees its tab";

  turn->release();
  state_.turn_in_flight->store(false);
  std::lock_guard lock(state_.session->mutex);
  EXPECT_EQ(state_.session->session.get(), lent) << "the turn's session went back into the slot";
}

TEST_F(InitSnapshotTest, DuringTheWindowsTurnTheSnapshotRefusesAndLeavesTheSession) {
  ASSERT_TRUE(init_with_state(state_)) << "the first snapshot opens the session";
  ASSERT_TRUE(begin_window_turn(state_));
  auto refused = init_with_state(state_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kTurnInFlight);
  {
    std::lock_guard lock(state_.session->mutex);
    EXPECT_NE(state_.session->session, nullptr) << "the session stayed in the slot";
  }
  EXPECT_FALSE(begin_window_turn(state_)) << "the flag is still the turn's";

  end_window_turn(state_);
  EXPECT_FALSE(state_.turn_in_flight->load());
  EXPECT_TRUE(init_with_state(state_)) << "answered again once the turn ended";
}

}  // namespace
}  // namespace tolva::shell
