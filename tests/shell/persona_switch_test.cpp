// Switching personas on a real ShellState over a seeded root: the refusals that touch nothing,
// a switch that opens the target's session and names its folder, one without an open session,
// and a target whose session cannot open, after which the old persona's session is back on its tab.
#include <chrono>

#include <gtest/gtest.h>

#include "app/model_choice.h"
#include "app/persona_commands.h"
#include "app/topic_commands.h"
#include "command_driver/seed_root.h"
#include "common/files.h"
#include "shell_fixture.h"

namespace tolva::shell {
namespace {

using namespace std::chrono_literals;
using testing::SeededRoot;

// Calls switch_persona on a ShellState built in this process and reads the outcome from the state
// itself: the persona folder, the session slot and the wake counters. After a switch the slot
// holds the target's session, or the old persona's again if the target cannot open. The slot
// helpers read under the session mutex and give 0 or an empty path when the slot is empty;
// hand_out_free asks with a zero wait, so a session still claimed shows up at once. seeded_ is
// declared before state_, so the folders outlive the state that uses them.
class PersonaSwitchTest : public ::testing::Test {
 protected:
  PersonaSwitchTest() { state_ = make_shell_state(ShellStateInit{seeded_.persona()}); }
  void open_active_session() { testing::open_session_into_slot(state_, seeded_.persona()); }
  int64_t slot_topic_no() {
    std::lock_guard lock(state_.session->mutex);
    return state_.session->session ? state_.session->session->topic_no : 0;
  }
  fs::path slot_session_root() {
    std::lock_guard lock(state_.session->mutex);
    return state_.session->session ? state_.session->session->root : fs::path();
  }
  bool hand_out_free() { return take_session_wait_inner(state_.session, state_.session_busy, 0ms).has_value(); }

  SeededRoot seeded_;
  ShellState state_;
};

TEST_F(PersonaSwitchTest, RefusalsLeaveTheStateAlone) {
  open_active_session();
  // The first five ids are refused for their form, and " vela" shows that a name is not trimmed
  // first. "ghost" is well formed and fails only at the lookup, hence its different text.
  struct Case {
    std::string id;
    std::string error;
  } cases[] = {
      {"a/b", "недопустимое имя персоны: \"a/b\""},
      {"..", "недопустимое имя персоны: \"..\""},
      {"a.b", "недопустимое имя персоны: \"a.b\""},
      {" vela", "недопустимое имя персоны: \" vela\""},
      {"", "недопустимое имя персоны: \"\""},
      {"ghost", "персона \"ghost\" не найдена"},
  };
  for (const Case& c : cases) {
    auto answer = switch_persona(state_, c.id);
    ASSERT_FALSE(answer) << c.id;
    EXPECT_EQ(answer.error(), c.error);
  }
  // vela is a valid target, so the flag alone causes this refusal. The session is open and free,
  // and the time limit below would expose a switch that waited before looking at the flag.
  state_.turn_in_flight->store(true);
  const auto started = std::chrono::steady_clock::now();
  auto busy = switch_persona(state_, "vela");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "идёт ответ агента — дождитесь завершения");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "the refusal does not wait for the session";

  // Checked once after all the refusals: the folder, the slot and the right to take the session
  // must be as they were before the first.
  EXPECT_EQ(state_.persona_dir->get(), seeded_.persona());
  EXPECT_EQ(slot_session_root(), seeded_.persona());
  EXPECT_TRUE(hand_out_free());
}

TEST_F(PersonaSwitchTest, PersonaWithoutADataRootIsRefused) {
  // The data root is derived from the current persona's folder. A bare "vela" has no parents to
  // derive it from, so even a target that exists in the seeded root is refused.
  state_.persona_dir->set("vela");
  auto answer = switch_persona(state_, "vela");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "корень личностей не найден");
}

TEST_F(PersonaSwitchTest, SwitchOpensTheTargetSessionAndWakesTheLoops) {
  open_active_session();
  // Targets are looked up beside the current persona, so anna has to be seeded into the same root.
  auto anna = tolva::testing::seed_standalone_root(seeded_.root(), "anna");
  ASSERT_TRUE(anna) << anna.error();
  // The mode belongs to the shell and not to the persona, so the answer must still report "voice"
  // after the switch.
  state_.mode->set("voice");

  auto answer = switch_persona(state_, "anna");
  ASSERT_TRUE(answer) << answer.error();
  // Read from anna's own folder, so an answer that still carried the old persona's choice would
  // fail wherever the two differ.
  const EngineModel choice = read_engine_model(*anna);
  const nlohmann::json expected = {{"engine", choice.engine}, {"model", choice.model}, {"mode", "voice"},
                                   {"name", "anna"},          {"orbColor", "#7a5cff"}, {"personaId", "anna"},
                                   {"ready", true}};
  EXPECT_EQ(*answer, expected);
  EXPECT_EQ(state_.persona_dir->get(), *anna);
  EXPECT_EQ(slot_session_root(), *anna);
  EXPECT_EQ(session::open_persona_refs(seeded_.persona()), 0u) << "the old session was closed";
  // Exactly one wake for each loop per successful switch; a failed switch leaves both counters
  // alone.
  EXPECT_EQ(state_.telegram_wake->count, 1u);
  EXPECT_EQ(state_.scheduler_wake->count, 1u);
  EXPECT_TRUE(hand_out_free());
}

// The target is the persona already set, but the slot is empty. The switch must still open a
// session and not treat the call as nothing to do.
TEST_F(PersonaSwitchTest, SwitchWithoutAnOpenSessionOpensOneOnTheTarget) {
  auto answer = switch_persona(state_, "vela");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["personaId"], "vela");
  EXPECT_EQ((*answer)["name"], "Вела");
  EXPECT_EQ((*answer)["orbColor"], "#e2e6ee");
  EXPECT_EQ(slot_session_root(), seeded_.persona());
}

TEST_F(PersonaSwitchTest, TargetWhoseSessionCannotOpenPutsTheOldSessionBack) {
  open_active_session();
  const fs::path broken = seeded_.root() / "personas" / "broken";
  fs::create_directories(broken);
  // identity.yaml is enough for the persona to be found, but not for its session to open. The
  // switch therefore passes its checks and fails only at the opening step.
  ASSERT_TRUE(write_file_atomic(broken / "identity.yaml", "name: broken\n"));
  // Opening the folder directly proves that it cannot open and supplies the exact error the switch
  // has to pass on.
  auto expected_error = session::Session::open(broken);
  ASSERT_FALSE(expected_error);

  auto answer = switch_persona(state_, "broken");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), expected_error.error());
  EXPECT_EQ(state_.persona_dir->get(), seeded_.persona());
  EXPECT_EQ(slot_session_root(), seeded_.persona()) << "the old persona's session is back in the slot";
  // One reference means the old session is open again exactly once, with no second opening left
  // behind.
  EXPECT_EQ(session::open_persona_refs(seeded_.persona()), 1u);
  // The persona did not change in the end, so the loops have nothing to pick up and are not woken.
  EXPECT_EQ(state_.telegram_wake->count, 0u);
  EXPECT_TRUE(hand_out_free());
}

TEST_F(PersonaSwitchTest, TheOldSessionPutBackStaysOnTheTabTheWindowShows) {
  open_active_session();
  auto tab = create_topic_tab(state_, std::string("Отчёт"));
  ASSERT_TRUE(tab) << tab.error();
  const int64_t shown = (*tab)["activeTopicNo"];
  // The shown tab must differ from topic 1, or a session put back on the main topic would pass
  // unnoticed.
  ASSERT_NE(shown, 1);
  const fs::path broken = seeded_.root() / "personas" / "broken";
  fs::create_directories(broken);
  ASSERT_TRUE(write_file_atomic(broken / "identity.yaml", "name: broken\n"));

  // The failed switch is only the trigger here; what counts is that the restored session keeps
  // both its folder and its topic number.
  ASSERT_FALSE(switch_persona(state_, "broken"));
  EXPECT_EQ(slot_session_root(), seeded_.persona());
  EXPECT_EQ(slot_topic_no(), shown) << "the next message would go to another tab than the one on screen";
}

}  // namespace
}  // namespace tolva::shell
