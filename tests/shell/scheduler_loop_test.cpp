// The scheduler's passes and its thread on a real state, the model served by a loopback OpenAI
// fake: nothing ticks without a switched-on job, a pass that ran a job tells the page in order
// with sorted keys (and tells nothing once the window has switched to another persona), the loop
// marks cut-off runs at its start, wakes to an edit and stops at once.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/scheduler_loop.h"
#include "autonomy/config_store.h"
#include "autonomy/run_ledger.h"
#include "autonomy/schedule_edits.h"
#include "command_driver/seed_root.h"
#include "shell_fixture.h"
#include "fake_openai.h"

namespace tolva::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeOpenAi;
using testing::NoProviderKeys;
using testing::SeededRoot;

// The events of a pass or a loop, kept in order.
class Events {
 public:
  EventSink sink() {
    return [this](const nlohmann::ordered_json& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back(payload);
      changed_.notify_all();
    };
  }
  std::vector<nlohmann::ordered_json> all() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  bool wait_for(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<nlohmann::ordered_json> events_;
};

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

autonomy::ScheduleJob due_job(const std::string& id, bool enabled = true) {
  autonomy::ScheduleJob job;
  job.id = id;
  job.title = "Сводка " + id;
  job.enabled = enabled;
  job.trigger = autonomy::OnceAt{"2020-01-01T00:00:00Z"};
  job.kind = autonomy::PromptJob{"Что нового?"};
  return job;
}

class SchedulerLoopTest : public ::testing::Test {
 protected:
  SchedulerLoopTest() { state_ = make_shell_state(ShellStateInit{seeded_.persona()}); }
  void save(std::vector<autonomy::ScheduleJob> jobs) {
    ASSERT_TRUE(autonomy::save_config(seeded_.persona(), autonomy::AutonomyConfig{true, std::move(jobs)}));
  }

  NoProviderKeys no_keys_;
  FakeOpenAi model_{"Готово."};
  SeededRoot seeded_;
  ShellState state_;
  SchedulerTimings timings_{20s, 60s, ExecutorLimits{2s, 20ms, 2s}};
  Events events_;
};

TEST_F(SchedulerLoopTest, APassWithoutASwitchedOnJobRunsNothing) {
  save({due_job("job-off", false)});
  EXPECT_EQ(run_scheduler_pass(state_, events_.sink(), timings_, system_clock()), 60s);
  EXPECT_TRUE(events_.all().empty());
  EXPECT_TRUE(model_.requests().empty());

  // A switched-on job that is not due: the pass ticks, reports nothing and waits the short time.
  autonomy::ScheduleJob later = due_job("job-later");
  later.trigger = autonomy::OnceAt{"2999-01-01T00:00:00Z"};
  save({later});
  EXPECT_EQ(run_scheduler_pass(state_, events_.sink(), timings_, system_clock()), 20s);
  EXPECT_TRUE(events_.all().empty());
}

TEST_F(SchedulerLoopTest, APassThatRanJobsSendsAutonomyQuotaAndOneRunEventEach) {
  save({due_job("job-1"), due_job("job-2")});
  EXPECT_EQ(run_scheduler_pass(state_, events_.sink(), timings_, system_clock()), 20s);
  const auto events = events_.all();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0]["t"], "autonomy");
  EXPECT_EQ(keys_of(events[0]["status"]),
            (std::vector<std::string>{"activeCount", "companionRuns", "keepAliveOnClose", "recentRuns", "schedules"}));
  EXPECT_EQ(events[0]["status"]["recentRuns"].size(), 2u);
  EXPECT_EQ(events[1]["t"], "quota");
  EXPECT_GT(events[1]["status"]["backgroundDayTokens"].get<uint64_t>(), 0u);
  for (size_t i : {2u, 3u}) {
    EXPECT_EQ(keys_of(events[i]), (std::vector<std::string>{"deliveredTg", "status", "summary", "t", "title"}));
    EXPECT_EQ(events[i]["t"], "autonomy_run");
    EXPECT_EQ(events[i]["status"], "ok");
    EXPECT_EQ(events[i]["summary"], "Готово.");
  }
  EXPECT_EQ(events[2]["title"], "Сводка job-1");
  EXPECT_EQ(events[3]["title"], "Сводка job-2");
}

// The window switched persona while the job ran: the run is still this persona's, but the window
// now shows the other one, whose schedules and quota this pass's status would replace.
TEST_F(SchedulerLoopTest, APassOfAPersonaSwitchedAwayTellsTheWindowNothing) {
  auto other = tolva::testing::seed_standalone_root(seeded_.root(), "nova");
  ASSERT_TRUE(other) << other.error();
  auto answer = std::make_shared<tolva::testing::Gate>();
  model_.answer_after(answer, "Готово.");
  save({due_job("job-1")});
  std::jthread pass([&] { run_scheduler_pass(state_, events_.sink(), timings_, system_clock()); });
  for (int i = 0; i < 3000 && model_.requests().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(model_.requests().size(), 1u);
  state_.persona_dir->set(*other);
  answer->open();
  pass.join();

  auto status = autonomy::status_info(seeded_.persona());
  ASSERT_TRUE(status);
  ASSERT_EQ(status->recent_runs.size(), 1u);
  EXPECT_EQ(status->recent_runs[0].status, "ok");
  EXPECT_TRUE(events_.all().empty()) << nlohmann::ordered_json(events_.all()).dump();
}

TEST_F(SchedulerLoopTest, StoppingTheLoopWhileAJobRunsStartsNoFurtherJob) {
  auto answer = std::make_shared<tolva::testing::Gate>();
  model_.answer_after(answer, "Готово.");
  save({due_job("job-1"), due_job("job-2")});
  auto loop = std::make_unique<SchedulerLoop>(state_, events_.sink(), timings_);
  for (int i = 0; i < 3000 && model_.requests().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(model_.requests().size(), 1u) << "the first job asks the model";
  std::jthread later([&answer] {
    std::this_thread::sleep_for(300ms);
    answer->open();
  });
  loop.reset();  // the program quits while the first job waits for its answer

  EXPECT_EQ(model_.requests().size(), 1u) << "the second job is not started after the quit";
  auto status = autonomy::status_info(seeded_.persona());
  ASSERT_TRUE(status);
  ASSERT_EQ(status->recent_runs.size(), 1u) << "the second job's slot stays free for the next start";
  EXPECT_EQ(status->recent_runs[0].job_id, "job-1");
  EXPECT_EQ(status->recent_runs[0].status, "ok");
}

// The program quits while a job waits for its answer: the quit ends the run, which is no error
// of the job (two earlier failures and this one would pause it). Its row stays "running" for the
// next start to mark, and the job not begun keeps its slot free.
TEST_F(SchedulerLoopTest, TheQuitDuringAJobEndsItWithoutCountingAnError) {
  auto answer = std::make_shared<tolva::testing::Gate>();
  model_.answer_after(answer, "Готово.");
  autonomy::ScheduleJob failing = due_job("job-1");
  failing.consecutive_failures = 2;
  save({failing, due_job("job-2")});
  auto loop = std::make_unique<SchedulerLoop>(state_, events_.sink(), timings_);
  for (int i = 0; i < 3000 && model_.requests().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(model_.requests().size(), 1u);
  state_.provider_pool->shutdown_all();
  // The run ends on the quit alone; the loop is joined only later at exit.
  ASSERT_TRUE(testing::wait_for_turn_end(*state_.turn_in_flight, 3s));
  loop.reset();
  answer->open();

  EXPECT_EQ(model_.requests().size(), 1u);
  const autonomy::ScheduleJob after = autonomy::load_config(seeded_.persona()).schedules.at(0);
  EXPECT_TRUE(after.enabled);
  EXPECT_EQ(after.consecutive_failures, 2u);
  EXPECT_FALSE(after.last_run_at.has_value());
  auto status = autonomy::status_info(seeded_.persona());
  ASSERT_TRUE(status);
  ASSERT_EQ(status->recent_runs.size(), 1u);
  EXPECT_EQ(status->recent_runs[0].status, "running");
  EXPECT_TRUE(events_.all().empty()) << "no run is reported";
}

TEST_F(SchedulerLoopTest, TheLoopMarksCutOffRunsWakesToAnEditAndStops) {
  {
    auto db = autonomy::open_db(seeded_.persona());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("INSERT INTO schedule_runs (job_id, slot_key, started_at, status) "
                         "VALUES ('old', 'cut', '2026-03-07T11:00:00+00:00', 'running')"));
  }
  save({});
  auto loop = std::make_unique<SchedulerLoop>(state_, events_.sink(), timings_);
  // The edit wakes the loop long before its minute of waiting is over.
  ASSERT_TRUE(autonomy::upsert_schedule(seeded_.persona(), due_job("job-new")));
  notify_wake(*state_.scheduler_wake);
  ASSERT_TRUE(events_.wait_for(3, 30s)) << "the woken loop ran the new job";
  EXPECT_EQ(events_.all()[2]["title"], "Сводка job-new");

  const auto started = std::chrono::steady_clock::now();
  loop.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "stopping does not wait out the timer";

  auto status = autonomy::status_info(seeded_.persona());
  ASSERT_TRUE(status);
  bool marked = false;
  for (const auto& run : status->recent_runs) {
    if (run.job_id == "old") marked = run.status == "error" && run.summary == "прервано перезапуском";
  }
  EXPECT_TRUE(marked);
}

}  // namespace
}  // namespace tolva::shell
