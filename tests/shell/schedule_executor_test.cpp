// The executor of scheduled jobs on a real state and persona, the model served by a loopback
// OpenAI fake or an ACP stand-in: the turn in the shared session with its text, model and usage;
// the busy flag and the session given back; a busy main dialogue; a persona switch; a holder that
// keeps the session; an empty slot; and permission requests refused.
#include <gtest/gtest.h>

#include <thread>


#include "app/schedule_executor.h"
#include "fake_devin.h"
#include "fake_openai.h"
#include "keystore/keystore.h"
#include "quota/quota.h"
#include "shell_fixture.h"

namespace tolva::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeOpenAi;
using testing::NoProviderKeys;
using testing::SeededRoot;
using tolva::testing::ScopedEnv;

autonomy::ScheduleJob prompt_job(const std::string& title) {
  autonomy::ScheduleJob job;
  job.id = "job-1";
  job.title = title;
  job.enabled = true;
  job.trigger = autonomy::DailyAt{9, 0};
  job.kind = autonomy::PromptJob{"Что нового?"};
  return job;
}

class ScheduleExecutor : public ::testing::Test {
 protected:
  ScheduleExecutor() { state_ = make_shell_state(ShellStateInit{seeded_.persona()}); }

  Result<std::string> run(const autonomy::ScheduleJob& job, const std::string& route,
                          const fs::path& dir = {}) {
    return execute_schedule_prompt_with_session(seeded_.root(), dir.empty() ? seeded_.persona() : dir, "vela", job,
                                                "Что нового?", route, state_, limits_);
  }
  SessionPtr open_session() {
    auto opened = session::Session::open(seeded_.persona());
    EXPECT_TRUE(opened) << opened.error();
    return opened ? std::make_unique<session::Session>(std::move(*opened)) : nullptr;
  }
  size_t live_sessions() const { return session::open_persona_refs(seeded_.persona()); }
  std::vector<json> model_requests() const { return model_.requests(); }

  NoProviderKeys no_keys_;
  FakeOpenAi model_{"Сводка готова."};
  SeededRoot seeded_;
  ShellState state_;
  ExecutorLimits limits_{300ms, 20ms, 200ms};
};

TEST_F(ScheduleExecutor, RunsTheJobInTheSharedSessionAndGivesEverythingBack) {
  state_.session->session = open_session();
  session::Session* shared = state_.session->session.get();
  // The tick's "memory" is asked about again with the persona's own model, which the quota allows.
  auto reply = run(prompt_job("Утро"), "memory");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "Сводка готова.");
  ASSERT_EQ(model_requests().size(), 1u);
  const json request = model_requests()[0];
  EXPECT_EQ(request["model"], "gpt-4o");
  EXPECT_NE(request.dump().find(json("[Автономное расписание 24/7 «Утро»]\nЧто нового?").dump().substr(1, 40)),
            std::string::npos)
      << request.dump();
  EXPECT_EQ(state_.session->session.get(), shared) << "the shared session went back";
  EXPECT_FALSE(state_.session_busy->busy);
  EXPECT_FALSE(state_.turn_in_flight->load());
  EXPECT_EQ(shared->history.size(), 1u) << "the turn is part of the main dialogue";
  auto snapshot = quota::current_snapshot(seeded_.persona());
  ASSERT_TRUE(snapshot);
  EXPECT_GT(snapshot->background_day_tokens, 0u) << "recorded as background use";

  // A route the tick chose is used as it is.
  ASSERT_TRUE(run(prompt_job("Утро"), "openai:gpt-4o-mini"));
  EXPECT_EQ(model_requests().back()["model"], "gpt-4o-mini");
}

TEST_F(ScheduleExecutor, AMainDialogueThatKeepsTheBusyFlagFailsTheRun) {
  state_.turn_in_flight->store(true);
  const auto started = std::chrono::steady_clock::now();
  auto reply = run(prompt_job("Утро"), "openai:gpt-4o");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "основной диалог занят — отложено до следующего тика");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_TRUE(state_.turn_in_flight->load()) << "the flag is the window turn's, not the run's";
  EXPECT_TRUE(model_requests().empty());

  // A companion job never waits for the flag.
  autonomy::ScheduleJob companion = prompt_job("Компаньон");
  companion.kind = autonomy::CompanionTask{"nobody", "сверь"};
  auto delegated = run(companion, "openai:gpt-4o");
  ASSERT_FALSE(delegated);
  EXPECT_EQ(delegated.error(), "помощник «nobody» ещё не нанят (призовите его в Команде)");
}

// The program quits while a run waits for the main dialogue, or before it has begun: the run is
// put off at once, without waiting out the dialogue, opening a session or asking the model.
TEST_F(ScheduleExecutor, TheQuitPutsOffARunNotYetBegun) {
  limits_.busy_wait = 20s;
  std::stop_source quitting;
  limits_.stop = quitting.get_token();
  state_.turn_in_flight->store(true);
  std::jthread quit([&quitting] {
    std::this_thread::sleep_for(100ms);
    quitting.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  auto waiting = run(prompt_job("Утро"), "openai:gpt-4o");
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error(), "основной диалог занят — отложено до следующего тика");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "the quit does not wait out the main dialogue";
  EXPECT_TRUE(state_.turn_in_flight->load()) << "the flag is the window turn's, not the run's";

  // The window turn ended at the quit and gave the flag back: the run still does not begin.
  state_.turn_in_flight->store(false);
  auto free_flag = run(prompt_job("Утро"), "openai:gpt-4o");
  ASSERT_FALSE(free_flag);
  EXPECT_EQ(free_flag.error(), "основной диалог занят — отложено до следующего тика");
  EXPECT_FALSE(state_.turn_in_flight->load());
  EXPECT_EQ(state_.session->session, nullptr) << "no session is opened for it";
  EXPECT_EQ(live_sessions(), 0u);
  EXPECT_TRUE(model_requests().empty());
}

// The quit comes while a run waits for the session that the window's turn still holds for its
// last steps; the exit then takes the session and closes the memory. The run opens none in its
// place (the slot was empty by then).
TEST_F(ScheduleExecutor, TheQuitWhileARunWaitsForTheSessionOpensNone) {
  state_.session->session = open_session();
  auto holder = take_session(state_);
  ASSERT_TRUE(holder && holder->has_session());
  std::stop_source quitting;
  limits_.stop = quitting.get_token();
  limits_.session_wait = 60s;
  std::jthread exit([&] {
    std::this_thread::sleep_for(100ms);
    quitting.request_stop();
    SessionPtr closing = holder->take();
    closing.reset();
    holder->release();
  });
  auto waiting = run(prompt_job("Утро"), "openai:gpt-4o");
  exit.join();
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error(), "основной диалог занят — отложено до следующего тика");
  EXPECT_EQ(state_.session->session, nullptr) << "no session is opened for it";
  EXPECT_EQ(live_sessions(), 0u);
  EXPECT_FALSE(state_.turn_in_flight->load());
  EXPECT_TRUE(model_requests().empty());
}

TEST_F(ScheduleExecutor, ASessionOfAnotherPersonaFailsTheRunAndStaysInTheSlot) {
  state_.session->session = open_session();
  session::Session* shared = state_.session->session.get();
  auto reply = run(prompt_job("Утро"), "openai:gpt-4o", seeded_.root() / "personas" / "other");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "персона сменилась — отложено до следующего тика");
  EXPECT_EQ(state_.session->session.get(), shared);
  EXPECT_FALSE(state_.session_busy->busy);
  EXPECT_FALSE(state_.turn_in_flight->load());
  EXPECT_TRUE(model_requests().empty());
}

// A holder that keeps the session past the wait: the run goes on in a session opened aside,
// closed afterwards, and the holder's hand-out is never touched.
TEST_F(ScheduleExecutor, AHolderThatKeepsTheSessionLeavesTheRunASessionOpenedAside) {
  state_.session->session = open_session();
  auto holder = take_session(state_);
  ASSERT_TRUE(holder && holder->has_session());
  auto reply = run(prompt_job("Утро"), "openai:gpt-4o");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(state_.session_busy->busy) << "the holder still has the hand-out";
  EXPECT_EQ(state_.session->session, nullptr);
  EXPECT_EQ(live_sessions(), 1u) << "the session opened aside was closed";
  holder->release();
  EXPECT_NE(state_.session->session, nullptr);
}

TEST_F(ScheduleExecutor, AnEmptySlotKeepsTheSessionTheRunOpened) {
  ASSERT_TRUE(run(prompt_job("Утро"), "openai:gpt-4o"));
  ASSERT_NE(state_.session->session, nullptr);
  EXPECT_EQ(state_.session->session->root, seeded_.persona());
  EXPECT_FALSE(state_.session_busy->busy);
  EXPECT_EQ(live_sessions(), 1u);
}

// An unattended run has nobody to ask: the agent's permission request is refused at once.
TEST_F(ScheduleExecutor, APermissionRequestOfTheAgentGetsFalse) {
  ScopedEnv no_rtk("TOLVA_RTK", "0");
  FakeDevin devin("swe-1.5", true, "");
  ASSERT_TRUE(keystore::save(seeded_.root(), "vela/model-name", "devin-acp"));
  ASSERT_TRUE(keystore::save(seeded_.root(), "vela/fallback-models", ""));
  auto reply = run(prompt_job("Заметка"), "devin-acp");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "отказано");
  EXPECT_TRUE(state_.pending_permissions->senders.empty()) << "nothing waited for the page";
}

}  // namespace
}  // namespace tolva::shell
