// The run ledger autonomy.sqlite on disk (set-up, private modes, the two look-ups, its error
// texts) and the status built from it and autonomy.json.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "autonomy/config_store.h"
#include "autonomy/run_ledger.h"
#include "autonomy/schedule_json.h"
#include "autonomy/status.h"
#include "common/files.h"
#include "common/json_write.h"
#include "support/file_mode.h"
#include "support/temp_workspace.h"

namespace tolva::autonomy {
namespace {

using testing::TempWorkspace;
using testing::mode_of;

// Inserts one ledger row and leaves the id to the table, so the order of calls is the order of
// ids. The ASSERTs need a void function and leave only this helper: the calling test goes on after
// a failure here.
void add_run(sql::Db& db, const std::string& job, const std::string& slot, const std::string& started,
             const std::string& status, int64_t delivered = 0, std::optional<std::string> finished = std::nullopt) {
  auto ins = db.prepare(
      "INSERT INTO schedule_runs(job_id, slot_key, started_at, finished_at, status, summary, delivered_tg)"
      " VALUES (?, ?, ?, ?, ?, ?, ?)");
  ASSERT_TRUE(ins) << ins.error();
  // The values are bound by position and must follow the column list, where summary stands between
  // status and delivered_tg. An empty `finished` is meant for a NULL finished_at.
  ins->bind_all(job, slot, started, finished, status, "итог " + slot, delivered);
  ASSERT_TRUE(ins->run());
}

ScheduleJob job_named(const std::string& id, bool enabled) {
  ScheduleJob job;
  job.id = id;
  job.title = "Задача " + id;
  job.enabled = enabled;
  job.trigger = DailyAt{9, 0};
  job.kind = PromptJob{"p"};
  return job;
}

// Opens a ledger whose folder does not exist yet, then opens it again, so the set-up must both
// build everything and leave existing tables and rows alone.
TEST(RunLedger, OpenCreatesFolderFileAndTablesPrivatelyAndKeepsRows) {
  TempWorkspace ws;
  const fs::path dir = ws.path("personas/a");
  {
    // The inner block closes this connection before the second open, so the row found later was
    // read from disk and not through a connection still in use.
    auto db = open_db(dir);
    ASSERT_TRUE(db) << db.error();
    add_run(*db, "job-1", "daily:job-1:2026-03-07", "2026-03-07T06:30:00+00:00", "running");
    // The journal files exist while the connection is open; they are private from their creation.
    for (const char* name : {"autonomy.sqlite", "autonomy.sqlite-wal", "autonomy.sqlite-shm"}) {
      ASSERT_TRUE(fs::exists(dir / name)) << name;
      EXPECT_EQ(mode_of(dir / name), 0600u) << name;
    }
    auto mode = db->prepare("PRAGMA journal_mode");
    // The first test stops a failed prepare from being stepped; the star then takes the row flag
    // out of the step's result.
    ASSERT_TRUE(mode && *mode->step());
    EXPECT_EQ(mode->text(0), "wal");
  }
  auto again = open_db(dir);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(slot_exists(*again, "job-1", "daily:job-1:2026-03-07"));
  EXPECT_EQ(mode_of(dir / "autonomy.sqlite"), 0600u);
}

// Six threads race to create the same ledger, each with its own connection. The set-up must wait
// for the others or find their work done, and a "database is locked" error would fail the test.
// Several rounds give the race more chances to show.
TEST(RunLedger, ConnectionsOpeningANewLedgerTogetherAllSucceed) {
  for (int round = 0; round < 5; ++round) {
    // A new folder for every round, because only the first opening of a ledger has tables to
    // create.
    TempWorkspace ws;
    std::vector<std::thread> openers;
    for (int t = 0; t < 6; ++t) {
      // `t` is copied because the loop changes it while the threads run. `ws` is taken by
      // reference, which holds only because all threads are joined before it goes out of scope. A
      // failed ASSERT leaves just this lambda, but still fails the test.
      openers.emplace_back([&ws, t] {
        auto db = open_db(ws.root());
        ASSERT_TRUE(db) << db.error();
        add_run(*db, "job-" + std::to_string(t), "slot", "2026-03-07T06:30:00+00:00", "running");
      });
    }
    for (auto& t : openers) t.join();
    auto db = open_db(ws.root());
    ASSERT_TRUE(db);
    for (int t = 0; t < 6; ++t) EXPECT_TRUE(slot_exists(*db, "job-" + std::to_string(t), "slot")) << t;
  }
}

// The three failures can be told apart by their text: the folder step gives the bare system text,
// opening the file names the full path, and the table set-up names the file.
TEST(RunLedger, OpenReportsEachFailingStep) {
  TempWorkspace ws;
  ws.write("file", "x");
  auto under_file = open_db(ws.path("file/persona"));
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error(), "Not a directory");

  ASSERT_TRUE(create_private_dir(ws.path("p1/autonomy.sqlite")));
  auto folder = open_db(ws.path("p1"));
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "открытие " + ws.path("p1/autonomy.sqlite").string() + ": Is a directory");

  // SQLite does not read the header until a statement needs it. The garbage file therefore opens,
  // and the fault comes up under the set-up step.
  ws.write("p2/autonomy.sqlite", std::string(4096, 'z'));
  auto garbage = open_db(ws.path("p2"));
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error(), "схема autonomy.sqlite: file is not a database");
}

// A slot is taken as soon as any row names it, whatever its status, while the day count takes only
// "ok" and "error". For job-1 on 2026-03-07 that leaves s-ok and s-error, so 2: the running and
// skipped_quota rows do not count, and the midnight row belongs to the next day.
TEST(RunLedger, SlotTestSeesEveryStatusAndDayCountOnlyFinishedRuns) {
  TempWorkspace ws;
  auto db = open_db(ws.root());
  ASSERT_TRUE(db) << db.error();
  add_run(*db, "job-1", "s-running", "2026-03-07T06:30:00+00:00", "running");
  add_run(*db, "job-1", "s-ok", "2026-03-07T07:00:00.5+00:00", "ok");
  add_run(*db, "job-1", "s-error", "2026-03-07T23:59:59+00:00", "error");
  add_run(*db, "job-1", "s-quota", "2026-03-07T08:00:00+00:00", "skipped_quota");
  add_run(*db, "job-1", "s-next-day", "2026-03-08T00:00:00+00:00", "ok");
  add_run(*db, "job-2", "s-other-job", "2026-03-07T09:00:00+00:00", "ok");
  // An id that merely begins with job-1 must not add to the count of job-1.
  add_run(*db, "job-1%", "s-like", "2026-03-07T09:00:00+00:00", "ok");

  // `exists` is the expected answer for the pair of job and slot.
  struct SlotCase {
    const char* job;
    const char* slot;
    bool exists;
  } slots[] = {
      {"job-1", "s-running", true}, {"job-1", "s-quota", true},  {"job-1", "s-ok", true},
      {"job-2", "s-ok", false},     {"job-1", "s-other-job", false}, {"job-1", "S-OK", false},
  };
  // The slot is looked up together with its job, so s-other-job, held by job-2, is free for job-1.
  // "S-OK" shows that case matters.
  for (const auto& c : slots) EXPECT_EQ(slot_exists(*db, c.job, c.slot), c.exists) << c.job << " " << c.slot;

  EXPECT_EQ(runs_today_count(*db, "job-1", "2026-03-07"), 2u);
  EXPECT_EQ(runs_today_count(*db, "job-1", "2026-03-08"), 1u);
  EXPECT_EQ(runs_today_count(*db, "job-2", "2026-03-07"), 1u);
  EXPECT_EQ(runs_today_count(*db, "job-3", "2026-03-07"), 0u);

  // The claim itself is unique on job and slot.
  auto dup = db->prepare("INSERT INTO schedule_runs(job_id, slot_key, started_at, status) VALUES ('job-1', 's-ok', 'x', 'running')");
  ASSERT_TRUE(dup);
  // The statement prepares well and fails only when run, on the unique constraint. Two writers
  // that both saw a free slot therefore cannot both claim it.
  EXPECT_FALSE(dup->run());
}

// The plain open makes no tables, so both queries fail. The look-ups hide this: a caller cannot
// tell a failed query from a slot that is free or a day without runs.
TEST(RunLedger, LookUpsOnABrokenDatabaseAnswerFalseAndZero) {
  TempWorkspace ws;
  auto db = sql::Db::open(ws.path("empty.sqlite"));
  ASSERT_TRUE(db);
  EXPECT_FALSE(slot_exists(*db, "job-1", "s"));
  EXPECT_EQ(runs_today_count(*db, "job-1", "2026-03-07"), 0u);
}

// A persona without a folder is a normal state and no error. The exact text also fixes the key
// order, and empty lists are written as [] instead of being left out.
TEST(Status, EmptyPersonaGivesDefaultsAndThreeEmptyLists) {
  TempWorkspace ws;
  auto status = status_info(ws.path("new-persona"));
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(jsonio::write_compact(status_json(*status)),
            R"({"keepAliveOnClose":true,"activeCount":0,"schedules":[],"recentRuns":[],"companionRuns":[]})");
}

TEST(Status, ListsJobsInOrderAndTheNewestTwelveRunsOfEachTable) {
  TempWorkspace ws;
  AutonomyConfig config;
  config.keep_alive_on_close = false;
  // The ids are deliberately not in alphabetical order, so a status that sorted them would be
  // caught.
  config.schedules = {job_named("job-c", true), job_named("job-a", false), job_named("job-b", true)};
  // This job stays enabled, and a paused reason does not take it out of the active count: job-c
  // and job-b make 2.
  config.schedules[2].paused_reason = "пауза";
  ASSERT_TRUE(save_config(ws.root(), config));

  auto db = open_db(ws.root());
  ASSERT_TRUE(db);
  // All fifteen runs start at the same moment, so only their ids can tell which is newer. They get
  // ids 1 to 15 and the run of job-b below gets 16.
  for (int i = 1; i <= 15; ++i) {
    add_run(*db, "job-c", "slot-" + std::to_string(i), "2026-03-07T06:30:00+00:00", "ok", i == 14 ? 2 : 0,
            "2026-03-07T06:31:00+00:00");
  }
  add_run(*db, "job-b", "slot-running", "2026-03-07T07:00:00+00:00", "running", 1);
  // Three rows for the edge cases: run-1 has a negative token count and no report id, run-2 is
  // complete, and run-bad holds a text where a number belongs. SQLite stores such a text as it is
  // even in an integer column. By creation time the order is run-2, run-bad, run-1.
  ASSERT_TRUE(db->exec(
      "INSERT INTO companion_runs(id, from_persona, companion_id, a2a_task_id, a2a_report_id, task_text,"
      " report_text, status, tokens_used, created_at, finished_at) VALUES"
      " ('run-1', 'me', 'helper', 'task-1', NULL, 'Сделай', '', 'running', -5, '2026-03-07T01:00:00+00:00', NULL),"
      " ('run-2', 'me', 'helper', 'task-2', 'rep-2', 'Сделай ещё', 'Готово', 'ok', 1200, '2026-03-07T03:00:00+00:00',"
      "  '2026-03-07T03:05:00+00:00'),"
      " ('run-bad', 'me', 'helper', 'task-3', NULL, 't', '', 'ok', 'много', '2026-03-07T02:00:00+00:00', NULL)"));
  // Twelve rows from the day before, all older than the three above. The remainder keeps the hour
  // to one digit, so rows 10 and 11 reuse hours 00 and 01.
  for (int i = 0; i < 12; ++i) {
    auto ins = db->prepare(
        "INSERT INTO companion_runs(id, from_persona, companion_id, a2a_task_id, task_text, status, created_at)"
        " VALUES (?, 'me', 'helper', 't', 't', 'ok', ?)");
    ASSERT_TRUE(ins);
    ins->bind_all("old-" + std::to_string(i), "2026-03-06T0" + std::to_string(i % 10) + ":00:00+00:00");
    ASSERT_TRUE(ins->run());
  }

  auto status = status_info(ws.root());
  ASSERT_TRUE(status) << status.error();
  EXPECT_FALSE(status->keep_alive_on_close);
  EXPECT_EQ(status->active_count, 2u);
  ASSERT_EQ(status->schedules.size(), 3u);
  EXPECT_EQ(status->schedules[0].id, "job-c");
  EXPECT_EQ(status->schedules[1].id, "job-a");
  EXPECT_EQ(status->schedules[2].id, "job-b");

  ASSERT_EQ(status->recent_runs.size(), 12u);
  EXPECT_EQ(status->recent_runs[0].id, 16);
  // Twelve runs from id 16 down to 5; ids 1 to 4 fall outside the limit.
  EXPECT_EQ(status->recent_runs[11].id, 5);
  EXPECT_EQ(jsonio::write_compact(run_entry_json(status->recent_runs[0])),
            R"({"id":16,"jobId":"job-b","slotKey":"slot-running","startedAt":"2026-03-07T07:00:00+00:00",)"
            R"("finishedAt":null,"status":"running","summary":"итог slot-running","deliveredTg":true})");
  EXPECT_TRUE(status->recent_runs[2].delivered_tg);   // stored 2
  EXPECT_FALSE(status->recent_runs[1].delivered_tg);  // stored 0

  // Of the newest twelve rows, the one whose token count is a text is left out.
  ASSERT_EQ(status->companion_runs.size(), 11u);
  // The limit is applied before bad rows are dropped: the twelve newest are the three rows above
  // and nine old ones, and run-bad leaves 11 without an older row taking its place.
  EXPECT_EQ(status->companion_runs[0].id, "run-2");
  EXPECT_EQ(status->companion_runs[1].id, "run-1");
  for (const auto& run : status->companion_runs) EXPECT_NE(run.id, "run-bad");
  // The stored -5 is reported as 0, and the missing report id stays null, while an empty report
  // text stays an empty string.
  EXPECT_EQ(jsonio::write_compact(companion_entry_json(status->companion_runs[1])),
            R"({"id":"run-1","fromPersona":"me","companionId":"helper","a2aTaskId":"task-1","a2aReportId":null,)"
            R"("taskText":"Сделай","reportText":"","status":"running","tokensUsed":0,)"
            R"("createdAt":"2026-03-07T01:00:00+00:00","finishedAt":null})");
  EXPECT_EQ(status->companion_runs[0].tokens_used, 1200u);
  EXPECT_EQ(status->companion_runs[0].a2a_report_id, "rep-2");

  const std::string json = jsonio::write_compact(status_json(*status));
  EXPECT_TRUE(json.starts_with(R"({"keepAliveOnClose":false,"activeCount":2,"schedules":[{"id":"job-c","title":)"))
      << json;
  // The status uses camelCase for its own keys, but the jobs inside it keep the snake_case names
  // of autonomy.json. Whoever reads this JSON has to expect both.
  EXPECT_NE(json.find(R"("paused_reason":"пауза")"), std::string::npos);
}

// A row whose text is not UTF-8 (a damaged or foreign ledger) is left out like a row of the wrong
// type, so the status, the page's first state among them, can still be written as JSON.
TEST(Status, RowsWhoseTextIsNotUtf8AreLeftOut) {
  TempWorkspace ws;
  auto db = open_db(ws.root());
  ASSERT_TRUE(db);
  add_run(*db, "job-a", "slot-good", "2026-12-31T23:00:00+00:00", "ok");
  // Casting a blob to TEXT keeps its bytes unchanged, which is how broken UTF-8 gets into the
  // table. The bad bytes sit in the summary or in the job id.
  ASSERT_TRUE(db->exec(
      "INSERT INTO schedule_runs(job_id, slot_key, started_at, status, summary) VALUES"
      " ('job-a', 'slot-summary', '2026-12-31T23:30:00+00:00', 'ok', CAST(x'41ff42' AS TEXT)),"
      " (CAST(x'c0af' AS TEXT), 'slot-job', '2026-12-31T23:40:00+00:00', 'error', 'e'),"
      " ('job-a', 'slot-finished', '2026-12-31T23:50:00+00:00', 'ok', CAST(x'e282' AS TEXT))"));
  // The bad value in a2a_report_id is in a column that may be NULL. It must not be read as a
  // missing value: the whole row is dropped.
  ASSERT_TRUE(db->exec(
      "INSERT INTO companion_runs(id, from_persona, companion_id, a2a_task_id, a2a_report_id, task_text,"
      " report_text, status, created_at) VALUES"
      " ('run-good', 'me', 'helper', 't', NULL, 'Сделай', 'Готово', 'ok', '2027-01-01T00:00:00+00:00'),"
      " ('run-task', 'me', 'helper', 't', NULL, CAST(x'ff' AS TEXT), '', 'ok', '2027-01-01T00:01:00+00:00'),"
      " ('run-report', 'me', 'helper', 't', CAST(x'fe' AS TEXT), 't', '', 'ok', '2027-01-01T00:02:00+00:00')"));

  auto status = status_info(ws.root());
  ASSERT_TRUE(status) << status.error();
  // The bad rows are newer than the good one and would stand before it if they were kept.
  ASSERT_EQ(status->recent_runs.size(), 1u);
  EXPECT_EQ(status->recent_runs[0].slot_key, "slot-good");
  ASSERT_EQ(status->companion_runs.size(), 1u);
  EXPECT_EQ(status->companion_runs[0].id, "run-good");
  // The inner check runs inside the no-throw check, so an exception from writing the JSON is
  // reported as a failure of this line.
  EXPECT_NO_THROW(EXPECT_NE(jsonio::write_compact(status_json(*status)).find("run-good"), std::string::npos));
}

TEST(Status, FailsWithTheDatabaseTextWhenTheLedgerCannotServe) {
  TempWorkspace ws;
  // A valid config is saved first, so the failure can come only from the ledger.
  ASSERT_TRUE(save_config(ws.root(), AutonomyConfig{}));
  ASSERT_TRUE(create_private_dir(ws.path("autonomy.sqlite")));
  auto unopened = status_info(ws.root());
  ASSERT_FALSE(unopened);
  EXPECT_EQ(unopened.error(), "открытие " + ws.path("autonomy.sqlite").string() + ": Is a directory");

  // A table from elsewhere that lacks a column the status reads.
  TempWorkspace other;
  {
    // Uses the plain open, since open_db would create the full tables. The block closes the
    // connection before the status opens the file.
    auto db = sql::Db::open(other.path("autonomy.sqlite"));
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TABLE schedule_runs(id INTEGER PRIMARY KEY, job_id TEXT, started_at TEXT)"));
  }
  auto unprepared = status_info(other.root());
  ASSERT_FALSE(unprepared);
  // The text has no set-up prefix: open_db leaves the existing table as it is, and the missing
  // column is noticed only when the status prepares its query.
  EXPECT_EQ(unprepared.error(), "no such column: slot_key");
}

}  // namespace
}  // namespace tolva::autonomy
