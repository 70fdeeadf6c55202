// The session's hand-over between window turns, seen in process through the shared state: a turn
// waits while someone else holds the session and runs once it comes back; after a persona switch
// during the turn, the turn still finishes but its session is not put back, the slot keeps what
// the switch left there, and with nothing there the next turn says the core is not initialised.
// Companion tasks of a persona switched away from after its answer still run, but the window,
// which now shows the other persona, hears nothing of them.
#include <atomic>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell_state.h"
#include "app/turn_driver.h"
#include "command_driver/seed_root.h"
#include "fake_openai.h"
#include "session/session.h"
#include "shell_fixture.h"
#include "support/fake_http_server.h"
#include "support/temp_workspace.h"
#include "autonomy/status.h"

namespace tolva::shell {
namespace {

using nlohmann::ordered_json;
using testing::SeededRoot;

SessionPtr open_session(const fs::path& folder) {
  auto opened = session::Session::open(folder);
  EXPECT_TRUE(opened) << opened.error();
  if (!opened) return nullptr;
  return std::make_unique<session::Session>(std::move(*opened));
}

// Runs one turn on this thread as tolva_say would start it; `on_event` sees every event first.
std::vector<ordered_json> run_turn(ShellState& state, const std::function<void(const ordered_json&)>& on_event) {
  std::vector<ordered_json> events;
  auto emit = std::make_shared<const std::function<void(const ordered_json&)>>([&](const ordered_json& event) {
    on_event(event);
    events.push_back(event);
  });
  state.turn_in_flight->store(true);
  run_window_turn(WindowTurn{state.persona_dir->get(), "Что нового?", emit, state});
  EXPECT_FALSE(state.turn_in_flight->load());
  return events;
}

TEST(WindowTurnSwitch, TheTurnOfAPersonaSwitchedAwayDoesNotPutItsSessionBack) {
  testing::FakeOpenAi model("Ничего.");

  for (const bool switch_opens_a_session : {false, true}) {
    SCOPED_TRACE(switch_opens_a_session ? "the switch opened the new persona" : "the new persona did not open");
    SeededRoot seeded;
    auto seeded_other = tolva::testing::seed_standalone_root(seeded.root(), "nova");
    ASSERT_TRUE(seeded_other) << seeded_other.error();
    const fs::path other = *seeded_other;
    ShellState state = make_shell_state(ShellStateInit{seeded.persona()});
    state.session->session = open_session(seeded.persona());
    ASSERT_TRUE(state.session->session);

    // The switch happens while the answer streams: the active folder changes and the slot gets
    // the new persona's session (or stays empty when it could not be opened).
    session::Session* switched_to = nullptr;
    std::vector<ordered_json> events = run_turn(state, [&](const ordered_json& event) {
      if (event["t"] != "delta" || state.persona_dir->get() == other) return;
      state.persona_dir->set(other);
      if (!switch_opens_a_session) return;
      std::lock_guard lock(state.session->mutex);
      state.session->session = open_session(other);
      switched_to = state.session->session.get();
    });
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["t"], "topics") << ordered_json(events).dump();

    {
      std::lock_guard lock(state.session->mutex);
      EXPECT_EQ(state.session->session.get(), switched_to);
      if (switched_to) {
        EXPECT_EQ(state.session->session->root, other);
      }
    }
    {
      std::lock_guard lock(state.session_busy->mutex);
      EXPECT_FALSE(state.session_busy->busy);
    }
    if (!switch_opens_a_session) {
      std::vector<ordered_json> next = run_turn(state, [](const ordered_json&) {});
      ASSERT_EQ(next.size(), 3u);
      EXPECT_EQ(next[2], (ordered_json{{"t", "error"}, {"text", "ядро не инициализировано"}}));
    }
    state.session->session.reset();
  }
}

TEST(WindowTurnHandOver, ATurnWaitsForTheSessionUntilItsHolderGivesItBack) {
  testing::FakeOpenAi model("Вот.");
  SeededRoot seeded;
  ShellState state = make_shell_state(ShellStateInit{seeded.persona()});
  state.session->session = open_session(seeded.persona());
  ASSERT_TRUE(state.session->session);

  // The steps after the last answer still hold the session.
  auto held = take_session(state);
  ASSERT_TRUE(held && held->has_session());
  std::atomic<int> seen{0};
  std::vector<ordered_json> events;
  std::thread turn([&] { events = run_turn(state, [&](const ordered_json&) { ++seen; }); });
  for (int i = 0; i < 500 && seen.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(seen.load(), 2) << "only \"thinking\" and \"thought\" before the session is free";
  EXPECT_EQ(model.requests().size(), 0u);

  held->release();
  turn.join();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["t"], "topics") << ordered_json(events).dump();
  EXPECT_EQ(model.requests().size(), 1u);
  std::lock_guard lock(state.session->mutex);
  EXPECT_TRUE(state.session->session) << "the session is back in the slot";
  state.session->session.reset();
}

TEST(WindowTurnSwitch, CompanionsOfAPersonaSwitchedAwayTellTheWindowNothing) {
  using tolva::testing::Reply;
  using tolva::testing::sse_event;
  auto delta = [](const std::string& text) {
    return sse_event(nlohmann::json{{"choices", {{{"delta", {{"content", text}}}}}}}.dump());
  };
  const std::string answer =
      "Поручаю. " + nlohmann::json{{"do", "companion_task"}, {"to", "analyst"}, {"task", "сверь итоги"}}.dump();
  // The companion's own turn waits until the window has switched persona.
  auto reports = std::make_shared<tolva::testing::Gate>();
  tolva::testing::FakeHttpServer model;
  model.handle("POST", "/v1/chat/completions", [&](const tolva::testing::RecordedRequest& request) {
    if (request.body.find("Поручение от vela") == std::string::npos) {
      return Reply::sse({delta(answer), sse_event("[DONE]")});
    }
    return Reply::sse({}).then_after(reports, delta("Отчёт готов.")).then(sse_event("[DONE]"));
  });
  tolva::testing::ScopedEnv key("OPENAI_API_KEY", "sk-test-companion-switch");
  const std::string base = model.url();
  tolva::testing::ScopedEnv base_env("TOLVA_OPENAI_BASE_URL", base.c_str());

  SeededRoot seeded;
  auto seeded_other = tolva::testing::seed_standalone_root(seeded.root(), "nova");
  ASSERT_TRUE(seeded_other) << seeded_other.error();
  ShellState state = make_shell_state(ShellStateInit{seeded.persona()});
  state.session->session = open_session(seeded.persona());
  ASSERT_TRUE(state.session->session);

  // The events outlive the turn: the companion's thread sends its own afterwards.
  struct Seen {
    std::mutex mutex;
    std::vector<ordered_json> events;
  };
  auto seen = std::make_shared<Seen>();
  auto emit = std::make_shared<const std::function<void(const ordered_json&)>>([seen](const ordered_json& event) {
    std::lock_guard lock(seen->mutex);
    seen->events.push_back(event);
  });
  state.turn_in_flight->store(true);
  run_window_turn(WindowTurn{state.persona_dir->get(), "Раздай поручения", emit, state});
  const std::vector<ordered_json> events = [&] {
    std::lock_guard lock(seen->mutex);
    return seen->events;
  }();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["t"], "topics") << ordered_json(events).dump();
  state.persona_dir->set(*seeded_other);
  reports->open();
  state.companion_threads->join_all();

  auto status = autonomy::status_info(seeded.persona());
  ASSERT_TRUE(status) << status.error();
  ASSERT_EQ(status->companion_runs.size(), 1u) << "the task still ran for the persona that asked";
  EXPECT_EQ(status->companion_runs[0].report_text, "Отчёт готов.");
  std::lock_guard lock(seen->mutex);
  EXPECT_EQ(seen->events.back()["t"], "topics") << ordered_json(seen->events).dump();
  state.session->session.reset();
}

}  // namespace
}  // namespace tolva::shell
