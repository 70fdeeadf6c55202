// Ticks over a real persona folder with a fixed clock and time zone and a scripted executor: due
// jobs claimed once and recorded, the auto-pause, the quota skip, the daily cap and run-now, the
// merge of run fields with edits made during a run, and a quota failure in the middle of a tick.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stop_token>

#include "autonomy/schedule_edits.h"
#include "autonomy/schedule_json.h"
#include "autonomy/schedule_tick.h"
#include "autonomy_fixture.h"
#include "common/unicode.h"
#include "quota/quota.h"

namespace tolva::autonomy::test {
namespace {

using namespace std::chrono_literals;

// An executor that answers from a script per job id and counts its calls.
class ScriptedExecutor {
 public:
  using Step = std::function<Result<std::string>(const ScheduleJob&, const std::string& prompt)>;
  void on(const std::string& id, Step step) { steps_[id] = std::move(step); }
  int calls(const std::string& id) const { return calls_.count(id) ? calls_.at(id) : 0; }
  const std::string& last_prompt() const { return last_prompt_; }

  ScheduleExecutor bind() {
    return [this](const ScheduleJob& job, const std::string& prompt, const std::string&) -> Result<std::string> {
      ++calls_[job.id];
      last_prompt_ = prompt;
      auto step = steps_.find(job.id);
      if (step == steps_.end()) return std::string("готово");
      return step->second(job, prompt);
    };
  }

 private:
  std::map<std::string, Step> steps_;
  std::map<std::string, int> calls_;
  std::string last_prompt_;
};

class Tick : public SchedulerTest {
 protected:
  Result<std::vector<ExecutedScheduleNotice>> tick(std::optional<std::string_view> forced = std::nullopt,
                                                   std::stop_token stop = {}) {
    const TimePoint now = clock_.now();
    return tick_schedules_at(root(), dir(), "ava", local_now(now), now, forced, executor_.bind(), clock_, stop);
  }
  ScriptedExecutor executor_;
};

TEST_F(Tick, DueJobsRunOnceAndAreRecordedInTheLedgerTheJobAndTheJournal) {
  save({prompt_job("job-due", DailyAt{9, 30}, "Как дела?"), prompt_job("job-later", DailyAt{11, 0})});
  executor_.on("job-due", [&](const ScheduleJob&, const std::string&) -> Result<std::string> {
    clock_.advance(90s);  // the run takes a while: its end is stamped after it
    return std::string("  \n Всё в порядке. \t");
  });
  auto first = tick();
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->size(), 1u);
  const ExecutedScheduleNotice& notice = first->front();
  EXPECT_EQ(notice.job_id, "job-due");
  EXPECT_EQ(notice.title, "Задача job-due");
  EXPECT_EQ(notice.status, "ok");
  EXPECT_EQ(notice.summary, "Всё в порядке.");
  EXPECT_FALSE(notice.delivered_tg);
  EXPECT_EQ(executor_.last_prompt(), "Как дела?");

  const std::vector<ScheduleRunEntry> ledger = rows();
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(ledger[0].slot_key, "daily:job-due:2026-03-07");
  EXPECT_EQ(ledger[0].started_at, "2026-03-07T10:00:00+00:00");
  EXPECT_EQ(ledger[0].finished_at, "2026-03-07T10:01:30+00:00");
  EXPECT_EQ(ledger[0].status, "ok");
  EXPECT_EQ(ledger[0].summary, "Всё в порядке.");

  const ScheduleJob job = stored("job-due");
  EXPECT_EQ(job.last_status, "ok");
  EXPECT_EQ(job.last_run_at, "2026-03-07T10:01:30+00:00");
  EXPECT_EQ(job.consecutive_failures, 0u);
  EXPECT_FALSE(stored("job-later").last_run_at.has_value());

  const auto entries = journal();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0][0].starts_with("auto-") && entries[0][0].size() == 17u) << entries[0][0];
  EXPECT_EQ(entries[0][1], "auto-req-" + entries[0][0].substr(5, 8));
  EXPECT_EQ((std::vector<std::string>(entries[0].begin() + 2, entries[0].end())),
            (std::vector<std::string>{"autonomy", "autonomy.schedule_run", "autonomy", "job-due", "ok",
                                      "Всё в порядке."}));

  // The same slot later that day: nothing runs, and the file is not written again (it keeps the
  // compact form written here by hand).
  const std::string compact = config_json(load_config(dir())).dump();
  ws_.write("personas/ava/autonomy.json", compact);
  clock_.set(at("2026-03-07T10:59:00Z"));
  auto again = tick();
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(executor_.calls("job-due"), 1);
  EXPECT_EQ(ws_.read("personas/ava/autonomy.json"), compact);
}

TEST_F(Tick, ThreeFailuresInARowSwitchTheJobOffAndASuccessStartsTheCountAgain) {
  save({prompt_job("job-int", IntervalMinutes{5, std::nullopt})});
  std::vector<bool> outcomes = {false, false, true, false, false, false};
  size_t run = 0;
  executor_.on("job-int", [&](const ScheduleJob&, const std::string&) -> Result<std::string> {
    if (outcomes[run++]) return std::string("ok");
    return fail("модель недоступна");
  });
  struct Expect {
    uint32_t failures;
    bool enabled;
  };
  const Expect after[] = {{1, true}, {2, true}, {0, true}, {1, true}, {2, true}, {3, false}};
  for (size_t i = 0; i < outcomes.size(); ++i) {
    SCOPED_TRACE(i);
    auto notices = tick();
    ASSERT_TRUE(notices) << notices.error();
    ASSERT_EQ(notices->size(), 1u);
    const ScheduleJob job = stored("job-int");
    EXPECT_EQ(job.consecutive_failures, after[i].failures);
    EXPECT_EQ(job.enabled, after[i].enabled);
    if (!outcomes[i]) {
      EXPECT_EQ(notices->front().status, "error");
      EXPECT_EQ(notices->front().summary, "модель недоступна");
      EXPECT_EQ(job.last_status, "ошибка: модель недоступна");
    }
    clock_.advance(5min);
  }
  EXPECT_EQ(stored("job-int").paused_reason, "автопауза после 3 ошибок подряд: модель недоступна");
  EXPECT_EQ(rows().back().status, "error");
  EXPECT_EQ(rows().back().summary, "модель недоступна");
  // Switched off, the job is not due any more.
  auto idle = tick();
  ASSERT_TRUE(idle);
  EXPECT_TRUE(idle->empty());
  EXPECT_EQ(executor_.calls("job-int"), 6);
}

TEST_F(Tick, AQuotaRefusalSkipsTheSlotWithoutRunningIt) {
  ScheduleJob job = prompt_job("job-q", DailyAt{9, 0});
  job.consecutive_failures = 1;
  save({job});
  ASSERT_TRUE(quota::record_token_event(dir(), "schedule", "openai:gpt-4o", 100000, 0, false, clock_));
  auto notices = tick();
  ASSERT_TRUE(notices) << notices.error();
  ASSERT_EQ(notices->size(), 1u);
  const std::string reason = "фоновый дневной или общий лимит исчерпан (100000/100000 ток.)";
  EXPECT_EQ(notices->front().status, "skipped_quota");
  EXPECT_EQ(notices->front().summary, reason);
  EXPECT_EQ(executor_.calls("job-q"), 0);

  const std::vector<ScheduleRunEntry> ledger = rows();
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(ledger[0].status, "skipped_quota");
  EXPECT_EQ(ledger[0].finished_at, ledger[0].started_at);
  EXPECT_EQ(ledger[0].summary, reason);
  EXPECT_FALSE(ledger[0].delivered_tg);
  const ScheduleJob after = stored("job-q");
  EXPECT_EQ(after.last_status, "пауза по квоте: " + reason);
  EXPECT_EQ(after.last_run_at, "2026-03-07T10:00:00+00:00");
  EXPECT_EQ(after.consecutive_failures, 1u);
  EXPECT_TRUE(after.enabled);
}

// Run-now forces one job past its cap; another due job that has reached its cap stays held.
TEST_F(Tick, RunNowLiftsTheCapOfTheForcedJobOnly) {
  ScheduleJob forced = prompt_job("job-now", DailyAt{23, 0});
  forced.enabled = false;
  forced.max_runs_per_day = 1;
  ScheduleJob capped = prompt_job("job-cap", DailyAt{9, 0});
  capped.max_runs_per_day = 1;
  save({forced, capped});
  {
    auto db = open_db(dir());
    ASSERT_TRUE(db);
    for (const char* id : {"job-now", "job-cap"}) {
      auto ins = db->prepare(
          "INSERT INTO schedule_runs (job_id, slot_key, started_at, status) VALUES (?1, ?2, '2026-03-07T01:00:00+00:00', "
          "'ok')");
      ASSERT_TRUE(ins && ins->bind_all(id, std::string("manual:") + id + ":1").run());
    }
  }
  auto notices = tick("job-now");
  ASSERT_TRUE(notices) << notices.error();
  ASSERT_EQ(notices->size(), 1u);
  EXPECT_EQ(notices->front().job_id, "job-now");
  EXPECT_EQ(executor_.calls("job-cap"), 0);
  EXPECT_EQ(rows().back().slot_key, "manual:job-now:1772877600000");
  EXPECT_FALSE(stored("job-now").enabled) << "a forced run does not switch the job on";

  // A forced id that names no job forces nothing; the cap still holds the due job.
  auto none = tick("job-zzz");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// What the owner does while a job runs stands: a job deleted meanwhile is not brought back, one
// switched off stays off and takes only the time and outcome of its run.
TEST_F(Tick, EditsMadeDuringARunAreKept) {
  ScheduleJob failing = prompt_job("job-c", DailyAt{9, 0});
  failing.consecutive_failures = 2;
  save({prompt_job("job-a", DailyAt{9, 0}), prompt_job("job-b", DailyAt{9, 0}), failing});
  executor_.on("job-a", [&](const ScheduleJob&, const std::string&) -> Result<std::string> {
    EXPECT_TRUE(delete_schedule(dir(), "job-b"));
    EXPECT_TRUE(toggle_schedule(dir(), "job-c", false, clock_));
    return std::string("a готово");
  });
  executor_.on("job-c", [](const ScheduleJob&, const std::string&) -> Result<std::string> { return fail("сбой"); });
  auto notices = tick();
  ASSERT_TRUE(notices) << notices.error();
  EXPECT_EQ(notices->size(), 3u) << "the tick runs the jobs it read";

  const AutonomyConfig config = load_config(dir());
  ASSERT_EQ(config.schedules.size(), 2u);
  EXPECT_EQ(config.schedules[0].id, "job-a");
  EXPECT_EQ(config.schedules[0].last_status, "ok");
  const ScheduleJob& c = config.schedules[1];
  EXPECT_EQ(c.id, "job-c");
  EXPECT_FALSE(c.enabled);
  EXPECT_EQ(c.consecutive_failures, 2u) << "the third failure would have paused it; the owner's switch stands";
  EXPECT_FALSE(c.paused_reason.has_value());
  EXPECT_EQ(c.last_status, "ошибка: сбой");
  EXPECT_EQ(c.last_run_at, "2026-03-07T10:00:00+00:00");
}

// The quota cannot be read when the second job comes up: the tick fails, and the first job's run
// is still in its run fields.
TEST_F(Tick, AQuotaFailureAtTheSecondJobKeepsTheFirstJobsRunFields) {
  save({prompt_job("job-1", DailyAt{9, 0}), prompt_job("job-2", DailyAt{9, 0})});
  executor_.on("job-1", [&](const ScheduleJob&, const std::string&) -> Result<std::string> {
    for (const char* name : {"quota.sqlite", "quota.sqlite-wal", "quota.sqlite-shm"}) fs::remove(dir() / name);
    fs::create_directory(dir() / "quota.sqlite");
    return std::string("первая готова");
  });
  auto notices = tick();
  ASSERT_FALSE(notices);
  EXPECT_TRUE(notices.error().starts_with("открытие ")) << notices.error();
  EXPECT_EQ(stored("job-1").last_status, "ok");
  EXPECT_EQ(stored("job-1").last_run_at, "2026-03-07T10:00:00+00:00");
  EXPECT_FALSE(stored("job-2").last_run_at.has_value());
  EXPECT_EQ(executor_.calls("job-2"), 0);
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].status, "ok");
}

TEST_F(Tick, ATickAskedToStopStartsNoFurtherJobAndLeavesTheirSlotsFree) {
  save({prompt_job("job-1", DailyAt{9, 0}), prompt_job("job-2", DailyAt{9, 0}), prompt_job("job-3", DailyAt{9, 0})});
  std::stop_source quitting;
  executor_.on("job-1", [&](const ScheduleJob&, const std::string&) -> Result<std::string> {
    quitting.request_stop();  // the program quits while the first job runs
    return std::string("готово");
  });
  auto stopped = tick(std::nullopt, quitting.get_token());
  ASSERT_TRUE(stopped) << stopped.error();
  ASSERT_EQ(stopped->size(), 1u);
  EXPECT_EQ(stopped->front().job_id, "job-1");
  EXPECT_EQ(executor_.calls("job-2"), 0);
  EXPECT_EQ(executor_.calls("job-3"), 0);
  ASSERT_EQ(rows().size(), 1u) << "the later jobs' slots are not claimed";
  EXPECT_EQ(stored("job-1").last_status, "ok") << "what ran is still written";
  EXPECT_FALSE(stored("job-2").last_run_at.has_value());

  // The next start finds them still due that day.
  auto next = tick();
  ASSERT_TRUE(next) << next.error();
  ASSERT_EQ(next->size(), 2u);
  EXPECT_EQ(executor_.calls("job-1"), 1);
  EXPECT_EQ(executor_.calls("job-3"), 1);
}

// A run whose engine the quit ended fails once the stop is asked. That failure is the quit's: a
// user who quits three times while a job runs must not find it paused. The run is left as a
// stopped program leaves it, "running" until the next start marks it interrupted.
TEST_F(Tick, ARunCutByTheQuitIsNoErrorOfTheJob) {
  ScheduleJob job = prompt_job("job-1", DailyAt{9, 0});
  job.consecutive_failures = 2;
  job.last_status = "ошибка: сбой";
  save({job, prompt_job("job-2", DailyAt{9, 0})});
  std::stop_source quitting;
  executor_.on("job-1", [&](const ScheduleJob&, const std::string&) -> Result<std::string> {
    quitting.request_stop();
    return fail("поток оборван: чтение: request cancelled");
  });
  const size_t journal_before = journal().size();
  auto cut = tick(std::nullopt, quitting.get_token());
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_TRUE(cut->empty());
  const ScheduleJob after = stored("job-1");
  EXPECT_TRUE(after.enabled);
  EXPECT_EQ(after.consecutive_failures, 2u);
  EXPECT_EQ(after.last_status, "ошибка: сбой");
  EXPECT_FALSE(after.paused_reason.has_value());
  EXPECT_EQ(journal().size(), journal_before);
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].status, "running");
  EXPECT_EQ(executor_.calls("job-2"), 0);

  // The next start: the cut run is marked interrupted and its slot stays used; the job is still
  // on and the job not begun runs.
  mark_interrupted_runs(dir(), clock_);
  auto next = tick();
  ASSERT_TRUE(next) << next.error();
  ASSERT_EQ(next->size(), 1u);
  EXPECT_EQ(next->front().job_id, "job-2");
  EXPECT_EQ(executor_.calls("job-1"), 1);
  EXPECT_EQ(rows()[0].summary, std::string(kInterruptedRun));
  EXPECT_EQ(stored("job-1").consecutive_failures, 2u);
}

TEST_F(Tick, AOneOffJobSwitchesItselfOffAfterItsFirstSuccessAndSummariesAreCut) {
  save({prompt_job("job-once", OnceAt{"2026-03-07T09:00:00+00:00"}),
        prompt_job("job-once-failing", OnceAt{"2026-03-07T09:00:00Z"})});
  executor_.on("job-once", [](const ScheduleJob&, const std::string&) -> Result<std::string> {
    std::string long_answer = " \n";
    for (int i = 0; i < 5000; ++i) long_answer += "ж";
    return long_answer;
  });
  executor_.on("job-once-failing", [](const ScheduleJob&, const std::string&) -> Result<std::string> {
    return fail("нет связи");
  });
  auto notices = tick();
  ASSERT_TRUE(notices) << notices.error();
  ASSERT_EQ(notices->size(), 2u);
  EXPECT_EQ(utf8::length(notices->front().summary), 1200u);
  EXPECT_EQ(rows()[0].summary, notices->front().summary);
  EXPECT_FALSE(stored("job-once").enabled);
  EXPECT_TRUE(stored("job-once-failing").enabled) << "a failed one-off run keeps the job on; its slot is used";
  auto later = tick();
  ASSERT_TRUE(later);
  EXPECT_TRUE(later->empty());
}

// Jobs written into the file by hand without an id get theirs before the tick runs them: a slot
// claimed under the blank id would come due again under the id the save then gives the job.
TEST_F(Tick, AJobWrittenWithoutAnIdRunsOncePerSlot) {
  ws_.write("personas/ava/autonomy.json", R"({"schedules": [
    {"id": "", "title": "Утро", "enabled": true, "trigger": {"type": "daily_at", "hour": 9, "minute": 0},
     "kind": {"type": "prompt", "prompt": "сводка"}},
    {"id": " ", "title": "Разово", "enabled": true, "trigger": {"type": "once_at", "run_at_utc": "2026-03-07T09:00:00Z"},
     "kind": {"type": "prompt", "prompt": "один раз"}}]})");
  std::map<std::string, int> runs_by_title;
  const ScheduleExecutor counting = [&](const ScheduleJob& job, const std::string&,
                                        const std::string&) -> Result<std::string> {
    ++runs_by_title[job.title];
    if (job.title == "Разово") return fail("нет связи");  // a failed one-off keeps its slot used
    return std::string("готово");
  };
  for (const char* when : {"2026-03-07T10:00:00Z", "2026-03-07T10:01:00Z", "2026-03-07T10:02:00Z"}) {
    clock_.set(at(when));
    const TimePoint now = clock_.now();
    auto notices = tick_schedules_at(root(), dir(), "ava", local_now(now), now, std::nullopt, counting, clock_, {});
    ASSERT_TRUE(notices) << notices.error();
  }
  EXPECT_EQ(runs_by_title, (std::map<std::string, int>{{"Разово", 1}, {"Утро", 1}}));
  const std::vector<ScheduleJob> jobs = load_config(dir()).schedules;
  ASSERT_EQ(jobs.size(), 2u);
  std::vector<std::string> ran;
  for (const ScheduleRunEntry& row : rows()) ran.push_back(row.job_id);
  EXPECT_EQ(ran, (std::vector<std::string>{jobs[0].id, jobs[1].id}));
  EXPECT_TRUE(jobs[0].id.starts_with("job-") && jobs[1].id.starts_with("job-") && jobs[0].id != jobs[1].id);
}

// A run the executor could not start (the main dialogue kept the busy flag, or the persona was
// switched) is put off, as its text says: no row keeps its slot, so a one-off or daily job runs at
// a later tick; nothing is recorded of it and it counts toward no pause.
TEST_F(Tick, ARunPutOffByTheExecutorRunsAtALaterTick) {
  ScheduleJob daily = prompt_job("job-daily", DailyAt{9, 0});
  daily.consecutive_failures = 2;
  save({prompt_job("job-once", OnceAt{"2026-03-07T09:00:00Z"}), daily});
  for (const char* id : {"job-once", "job-daily"}) {
    executor_.on(id, [](const ScheduleJob& job, const std::string&) -> Result<std::string> {
      return fail(std::string(job.id == "job-once" ? kMainDialogueBusy : kPersonaChanged));
    });
  }
  auto put_off = tick();
  ASSERT_TRUE(put_off) << put_off.error();
  EXPECT_TRUE(put_off->empty());
  EXPECT_TRUE(rows().empty()) << "no slot is kept";
  EXPECT_FALSE(stored("job-once").last_run_at.has_value());
  EXPECT_EQ(stored("job-daily").consecutive_failures, 2u);
  EXPECT_TRUE(stored("job-daily").enabled);

  for (const char* id : {"job-once", "job-daily"}) {
    executor_.on(id, [](const ScheduleJob&, const std::string&) -> Result<std::string> { return std::string("готово"); });
  }
  clock_.advance(20s);
  auto later = tick();
  ASSERT_TRUE(later) << later.error();
  ASSERT_EQ(later->size(), 2u);
  EXPECT_EQ(executor_.calls("job-once"), 2);
  EXPECT_EQ(executor_.calls("job-daily"), 2);
  ASSERT_EQ(rows().size(), 2u);
  for (const ScheduleRunEntry& row : rows()) EXPECT_EQ(row.status, "ok");
  EXPECT_FALSE(stored("job-once").enabled);
  EXPECT_EQ(stored("job-daily").consecutive_failures, 0u);
}

// The program quits while a due run waits for the main dialogue: the run never began, so it is put
// off like any other, not left "running" to be marked interrupted, which would use up the day of
// a daily job and the only slot of a one-off one.
TEST_F(Tick, ARunTheQuitKeptFromStartingRunsAtTheNextStart) {
  save({prompt_job("job-once", OnceAt{"2026-03-07T09:00:00Z"}), prompt_job("job-daily", DailyAt{9, 0})});
  std::stop_source quitting;
  executor_.on("job-once", [&](const ScheduleJob&, const std::string&) -> Result<std::string> {
    quitting.request_stop();
    return fail(std::string(kMainDialogueBusy));
  });
  auto cut = tick(std::nullopt, quitting.get_token());
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_TRUE(cut->empty());
  EXPECT_TRUE(rows().empty()) << "no slot is kept";
  EXPECT_EQ(executor_.calls("job-daily"), 0);
  EXPECT_FALSE(stored("job-once").last_run_at.has_value());

  mark_interrupted_runs(dir(), clock_);
  executor_.on("job-once", [](const ScheduleJob&, const std::string&) -> Result<std::string> {
    return std::string("готово");
  });
  auto next = tick();
  ASSERT_TRUE(next) << next.error();
  ASSERT_EQ(next->size(), 2u);
  EXPECT_EQ(next->front().job_id, "job-once");
  EXPECT_EQ(next->front().status, "ok");
  EXPECT_FALSE(stored("job-once").enabled);
}

// Run-now has no later tick to put a run off to: a forced run the executor could not start is
// recorded and told as its error, so the owner who pressed it sees why nothing ran.
TEST_F(Tick, ARunNowTheExecutorCouldNotStartIsToldAsItsError) {
  save({prompt_job("job-now", DailyAt{23, 0})});
  executor_.on("job-now", [](const ScheduleJob&, const std::string&) -> Result<std::string> {
    return fail(std::string(kMainDialogueBusy));
  });
  auto notices = tick("job-now");
  ASSERT_TRUE(notices) << notices.error();
  ASSERT_EQ(notices->size(), 1u);
  EXPECT_EQ(notices->front().status, "error");
  EXPECT_EQ(notices->front().summary, kMainDialogueBusy);
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].status, "error");
  EXPECT_EQ(stored("job-now").last_status, "ошибка: " + std::string(kMainDialogueBusy));
}

TEST_F(Tick, TheDigestAndCompanionJobsGetTheirPrompts) {
  ScheduleJob digest = prompt_job("job-digest", DailyAt{9, 0});
  digest.kind = MorningDigest{std::nullopt, false};
  ScheduleJob companion = prompt_job("job-comp", DailyAt{9, 0});
  companion.kind = CompanionTask{"analyst", "сверь итоги"};
  save({digest, companion});
  std::vector<std::string> prompts;
  for (const char* id : {"job-digest", "job-comp"}) {
    executor_.on(id, [&](const ScheduleJob&, const std::string& prompt) -> Result<std::string> {
      prompts.push_back(prompt);
      return std::string("ok");
    });
  }
  ASSERT_TRUE(tick());
  EXPECT_EQ(prompts, (std::vector<std::string>{
                         "Подготовь краткую деловую утреннюю сводку (1–3 предложения) по состоянию дел на сегодня.",
                         "[Компаньон analyst] сверь итоги"}));
}

TEST(RunLedgerRepair, RunsLeftRunningAreMarkedInterruptedAndKeepTheirSlots) {
  testing::TempWorkspace ws;
  ManualClock clock(at("2026-03-07T12:00:00Z"));
  {
    auto db = open_db(ws.root());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec(
        "INSERT INTO schedule_runs (job_id, slot_key, started_at, status) VALUES "
        "('j', 'cut', '2026-03-07T11:00:00+00:00', 'running'), ('j', 'done', '2026-03-07T10:00:00+00:00', 'ok');"
        "INSERT INTO companion_runs (id, from_persona, companion_id, a2a_task_id, task_text, status, created_at) "
        "VALUES ('cmp-1', 'ava', 'analyst', 't', 'x', 'running', '2026-03-07T11:00:00+00:00');"));
  }
  mark_interrupted_runs(ws.root(), clock);
  auto db = open_db(ws.root());
  ASSERT_TRUE(db);
  auto runs = db->prepare("SELECT slot_key, status, summary, finished_at FROM schedule_runs ORDER BY id");
  ASSERT_TRUE(runs && *runs->step());
  EXPECT_EQ(runs->text(1), "error");
  EXPECT_EQ(runs->text(2), "прервано перезапуском");
  EXPECT_EQ(runs->text(3), "2026-03-07T12:00:00+00:00");
  ASSERT_TRUE(*runs->step());
  EXPECT_EQ(runs->text(1), "ok");
  EXPECT_EQ(runs->text(2), "");
  EXPECT_TRUE(slot_exists(*db, "j", "cut"));
  auto companion = db->prepare("SELECT status, report_text FROM companion_runs");
  ASSERT_TRUE(companion && *companion->step());
  EXPECT_EQ(companion->text(0), "error");
  EXPECT_EQ(companion->text(1), "прервано перезапуском");
}

}  // namespace
}  // namespace tolva::autonomy::test
