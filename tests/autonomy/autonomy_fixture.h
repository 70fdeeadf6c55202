// Shared set-up of the scheduler tests: the quota tests' persona inside a data root (fixed time
// zone, private key store, no provider keys), a clock that stands still until moved, jobs saved
// through the store, and the ledger's rows and the journal's entries read back.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "autonomy/config_store.h"
#include "autonomy/run_ledger.h"
#include "autonomy/schedule.h"
#include "autonomy/status.h"
#include "quota/quota_fixture.h"

namespace tolva::autonomy::test {

using quota::test::at;

inline ScheduleJob prompt_job(const std::string& id, ScheduleTrigger trigger, std::string prompt = "сводка") {
  ScheduleJob job;
  job.id = id;
  job.title = "Задача " + id;
  job.enabled = true;
  job.trigger = std::move(trigger);
  job.kind = PromptJob{std::move(prompt)};
  return job;
}

class SchedulerTest : public quota::test::QuotaTest {
 protected:
  explicit SchedulerTest(const char* now = "2026-03-07T10:00:00Z") : clock_(at(now)) {}

  const fs::path& dir() const { return home(); }

  void save(std::vector<ScheduleJob> jobs) {
    auto saved = save_config(dir(), AutonomyConfig{true, std::move(jobs)});
    ASSERT_TRUE(saved) << saved.error();
  }
  ScheduleJob stored(const std::string& id) const {
    for (const ScheduleJob& job : load_config(dir()).schedules) {
      if (job.id == id) return job;
    }
    ADD_FAILURE() << "no stored job " << id;
    return {};
  }

  // Every row of schedule_runs, oldest first.
  std::vector<ScheduleRunEntry> rows() const {
    std::vector<ScheduleRunEntry> out;
    auto db = open_db(dir());
    EXPECT_TRUE(db) << db.error();
    if (!db) return out;
    auto stmt = db->prepare(
        "SELECT id, job_id, slot_key, started_at, finished_at, status, summary, delivered_tg FROM schedule_runs "
        "ORDER BY id");
    EXPECT_TRUE(stmt);
    while (stmt && stmt->step().value_or(false)) {
      out.push_back({stmt->int64(0), stmt->text(1), stmt->text(2), stmt->text(3), stmt->optional_text(4),
                     stmt->text(5), stmt->text(6), stmt->int64(7) != 0});
    }
    return out;
  }

  // Every journal row in order: event id, request id, dialog, command, executor, parameters,
  // status, outcome.
  std::vector<std::vector<std::string>> journal() const {
    std::vector<std::vector<std::string>> out;
    auto db = sql::Db::open(dir() / "shell_actions.sqlite");
    if (!db) return out;
    auto stmt = db->prepare(
        "SELECT event_id, request_id, dialog_id, command_id, executor, safe_params, status, outcome FROM shell_actions "
        "ORDER BY rowid");
    while (stmt && stmt->step().value_or(false)) {
      std::vector<std::string> row;
      for (int c = 0; c < 8; ++c) row.push_back(stmt->text(c));
      out.push_back(std::move(row));
    }
    return out;
  }

  ManualClock clock_;
};

}  // namespace tolva::autonomy::test
