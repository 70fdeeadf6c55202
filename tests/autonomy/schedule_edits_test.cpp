// Upsert, toggle and delete on a real persona folder: which job each one touches, the first
// interval bucket, the errors that leave the file alone, the fresh status, and concurrent cycles
// that lose no change.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "autonomy/config_store.h"
#include "autonomy/due_slot.h"
#include "autonomy/run_ledger.h"
#include "autonomy/schedule_edits.h"
#include "autonomy/schedule_json.h"
#include "common/files.h"
#include "common/json_write.h"
#include "common/time_format.h"
#include "support/temp_workspace.h"

namespace tolva::autonomy {
namespace {

using testing::TempWorkspace;

// Drives the three schedule edits against a temporary workspace and a clock that is set by hand,
// so ids, buckets and stored fields can be compared exactly. An edit reads autonomy.json, changes
// the job list, saves it and then answers with a status built from the stored config and the run
// ledger. An error can therefore come from before the save or from after it, and the tests tell
// the two apart by looking at the file. The last test runs edits from several threads on one file
// and checks that none of them overwrites another's change.
TimePoint at(const char* text) { return *parse_rfc3339(text); }

// Builds an enabled job with no run history. The id and title are passed on untouched, so that a
// test can hand in blanks and see what upsert makes of them. The default daily trigger has no
// bucket, which keeps the clock out of tests that are not about intervals.
ScheduleJob job(const std::string& id, const std::string& title, ScheduleTrigger trigger = DailyAt{9, 30}) {
  ScheduleJob out;
  out.id = id;
  out.title = title;
  out.enabled = true;
  out.trigger = std::move(trigger);
  out.kind = PromptJob{"сводка"};
  return out;
}

// The raw text is compared rather than the parsed config, so a rewrite that changed only the
// layout would show as well.
std::string file_of(const TempWorkspace& ws) { return ws.read("autonomy.json"); }

// Keeps the stored order and any repeated ids, so one comparison covers both the position and the
// number of the jobs.
std::vector<std::string> ids_of(const AutonomyStatus& status) {
  std::vector<std::string> ids;
  for (const auto& j : status.schedules) ids.push_back(j.id);
  return ids;
}

TEST(ScheduleEdits, UpsertGivesIdsAppendsAndReplacesInPlace) {
  TempWorkspace ws;
  ManualClock clock(at("2026-01-01T00:00:00Z"));
  ASSERT_TRUE(upsert_schedule(ws.root(), job("job-1", "Первая"), clock));
  // An id of blanks only counts as no id, so this job is appended under a drawn one instead of
  // being stored under the blanks.
  auto added = upsert_schedule(ws.root(), job("  \t", "Вторая"), clock);
  ASSERT_TRUE(added) << added.error();
  ASSERT_EQ(added->schedules.size(), 2u);
  const std::string new_id = added->schedules[1].id;
  EXPECT_TRUE(new_id.starts_with("job-") && new_id.size() == 10u) << new_id;
  // The search starts at index 4, past "job-", whose letters are not all hex digits.
  EXPECT_EQ(new_id.find_first_not_of("0123456789abcdef", 4), std::string::npos) << new_id;

  // Replacing takes every field from the caller, the run fields too.
  ScheduleJob failing = job("job-1", "Первая");
  // Failures are stored first, so the zero and the empty status seen after the replacement can
  // only come from the caller's job.
  failing.consecutive_failures = 2;
  failing.last_status = "error";
  ASSERT_TRUE(upsert_schedule(ws.root(), failing, clock));
  // The id is trimmed before it is looked up, so " job-1 " finds job-1 and replaces it where it
  // stands. The title is trimmed too.
  auto replaced = upsert_schedule(ws.root(), job(" job-1 ", "  Заменённая "), clock);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(ids_of(*replaced), (std::vector<std::string>{"job-1", new_id}));
  EXPECT_EQ(replaced->schedules[0].title, "Заменённая");
  EXPECT_EQ(replaced->schedules[0].consecutive_failures, 0u);
  EXPECT_FALSE(replaced->schedules[0].last_status);

  // The answer is the stored state.
  EXPECT_EQ(jsonio::write_compact(status_json(*replaced)),
            jsonio::write_compact(status_json(*status_info(ws.root()))));
}

// Six hex digits repeat now and then; a new job drawn onto a stored job's id must not replace it.
TEST(ScheduleEdits, ANewJobNeverTakesTheIdOfAStoredOne) {
  TempWorkspace ws;
  ManualClock clock(at("2026-01-01T00:00:00Z"));
  ASSERT_TRUE(upsert_schedule(ws.root(), job("job-aaaaaa", "Утренняя"), clock));
  // The first two draws both start with six times "a" and so give the taken id job-aaaaaa. The
  // third gives job-bbbbbb, which is free. Two clashes in a row show that the draw is repeated
  // until an id is free, not just once more.
  std::vector<std::string> draws = {std::string(32, 'a'), std::string(32, 'a'), std::string(32, 'b')};
  size_t drawn = 0;
  // A draw beyond the third would make at() throw, so a loop that fails to stop ends the test
  // instead of hanging it.
  const RandomHexSource random = [&]() -> Result<std::string> { return draws.at(drawn++); };

  auto added = upsert_schedule(ws.root(), job("", "Вечерняя"), clock, random);
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(ids_of(*added), (std::vector<std::string>{"job-aaaaaa", "job-bbbbbb"}));
  EXPECT_EQ(added->schedules[0].title, "Утренняя");
  EXPECT_EQ(added->schedules[1].title, "Вечерняя");
}

TEST(ScheduleEdits, RefusedEditsLeaveTheFileAsItWas) {
  TempWorkspace ws;
  ManualClock clock(at("2026-01-01T00:00:00Z"));
  // The title holds a no-break space between ordinary ones, and that counts as blank too. The
  // refusal comes before any write, so no file appears.
  auto blank_first = upsert_schedule(ws.root(), job("", " \u00a0 "), clock);
  ASSERT_FALSE(blank_first);
  EXPECT_EQ(blank_first.error(), "укажите название задачи по расписанию");
  EXPECT_FALSE(fs::exists(ws.path("autonomy.json")));

  ASSERT_TRUE(upsert_schedule(ws.root(), job("job-1", "Утро"), clock));
  const std::string before = file_of(ws);
  struct Refusal {
    const char* name;
    Result<AutonomyStatus> result;
    const char* error;
  };
  // The edits run one after another while the list is filled. The checks come later, and the file
  // is compared once after all five, which is enough because a write by any of them would remain
  // visible.
  std::vector<Refusal> refusals;
  refusals.push_back({"blank title", upsert_schedule(ws.root(), job("job-1", ""), clock),
                      "укажите название задачи по расписанию"});
  refusals.push_back({"toggle unknown", toggle_schedule(ws.root(), "job-zzz", true, clock),
                      "расписание «job-zzz» не найдено"});
  // Unlike upsert, toggle takes the id exactly as given: the blanks keep it from matching job-1,
  // and the error quotes them.
  refusals.push_back({"toggle untrimmed", toggle_schedule(ws.root(), " job-1 ", false, clock),
                      "расписание « job-1 » не найдено"});
  refusals.push_back({"delete unknown", delete_schedule(ws.root(), "job-zzz"), "расписание «job-zzz» не найдено"});
  // Ids are compared with case, so JOB-1 is a different id from job-1.
  refusals.push_back({"delete other case", delete_schedule(ws.root(), "JOB-1"), "расписание «JOB-1» не найдено"});
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error(), r.error);
  }
  EXPECT_EQ(file_of(ws), before);
}

TEST(ScheduleEdits, IntervalJobsStartAtTheNextBucketOnUpsertAndEveryToggleOn) {
  TempWorkspace ws;
  ManualClock clock(at("2026-01-01T00:00:00Z"));
  // With no first bucket given, upsert fills in the one after the current. Midnight on 2026-01-01
  // is 1767225600 s after the epoch, and 1767225600 / 1800 = 981792 exactly, so the stored value
  // is 981793.
  auto fresh = upsert_schedule(ws.root(), job("job-int", "Интервал", IntervalMinutes{30, {}}), clock);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(std::get<IntervalMinutes>(fresh->schedules[0].trigger).min_bucket, 981793);
  // Saved at the start of bucket 981792, the job is not due until the next one.
  const ScheduleJob& stored = fresh->schedules[0];
  EXPECT_FALSE(compute_due_slot(stored, local_now(clock.now()), clock.now()));
  EXPECT_EQ(compute_due_slot(stored, local_now(at("2026-01-01T00:30:00Z")), at("2026-01-01T00:30:00Z")),
            "int:job-int:981793");

  // The two fives have different origins. The first bucket 5 is the caller's and is kept, while
  // the interval of 1 minute is raised to the minimum of 5.
  auto sent = upsert_schedule(ws.root(), job("job-int", "Интервал", IntervalMinutes{1, 5}), clock);
  ASSERT_TRUE(sent);
  EXPECT_EQ(std::get<IntervalMinutes>(sent->schedules[0].trigger).min_bucket, 5);
  EXPECT_EQ(std::get<IntervalMinutes>(sent->schedules[0].trigger).minutes, 5u);

  // A paused job with an old bucket, switched on.
  ScheduleJob paused = job("job-int", "Интервал", IntervalMinutes{15, 7});
  paused.enabled = false;
  paused.consecutive_failures = 3;
  paused.paused_reason = "3 ошибки подряд";
  ASSERT_TRUE(upsert_schedule(ws.root(), paused, clock));
  // This instant is 1772888699 s after the epoch. Divided by 900 s and rounded down it gives
  // bucket 1969876, so the job switched on must wait for 1969877.
  clock.set(at("2026-03-07T13:04:59Z"));
  auto on = toggle_schedule(ws.root(), "job-int", true, clock);
  ASSERT_TRUE(on) << on.error();
  const ScheduleJob& switched = on->schedules[0];
  EXPECT_TRUE(switched.enabled);
  EXPECT_EQ(std::get<IntervalMinutes>(switched.trigger).min_bucket, 1969877);
  // Switching on also wipes the failure count and the pause reason, so the job starts with a clean
  // record.
  EXPECT_EQ(switched.consecutive_failures, 0u);
  EXPECT_FALSE(switched.paused_reason);
  EXPECT_EQ(on->active_count, 1u);

  // Switching on again still moves the bucket; switching off changes nothing but the switch.
  clock.set(at("2026-03-07T14:00:00Z"));
  auto again = toggle_schedule(ws.root(), "job-int", true, clock);
  ASSERT_TRUE(again);
  // 14:00:00 is the exact start of bucket 1969880, and even then the first bucket is the one after
  // it.
  EXPECT_EQ(std::get<IntervalMinutes>(again->schedules[0].trigger).min_bucket, 1969881);
  // Starts from the stored job, so the bucket is set and upsert leaves it alone. The failure
  // fields are there to show that switching off does not clear them.
  ScheduleJob failed_again = again->schedules[0];
  failed_again.consecutive_failures = 1;
  failed_again.paused_reason = "ошибка";
  ASSERT_TRUE(upsert_schedule(ws.root(), failed_again, clock));
  // The clock moves on by months, so a bucket recalculated while switching off could not pass for
  // the old one.
  clock.set(at("2027-01-01T00:00:00Z"));
  auto off = toggle_schedule(ws.root(), "job-int", false, clock);
  ASSERT_TRUE(off);
  ScheduleJob expected = failed_again;
  expected.enabled = false;
  EXPECT_EQ(job_json(off->schedules[0]), job_json(expected));
  EXPECT_EQ(off->active_count, 0u);
}

TEST(ScheduleEdits, SharedIdsUpsertAndToggleTheFirstDeleteRemovesAll) {
  TempWorkspace ws;
  AutonomyConfig config;
  // The shared id is written through save_config, because upsert would replace the first job-x
  // instead of adding a second.
  config.schedules = {job("job-x", "один"), job("job-y", "другой"), job("job-x", "два")};
  ASSERT_TRUE(save_config(ws.root(), config));
  ManualClock clock(at("2026-01-01T00:00:00Z"));

  auto upserted = upsert_schedule(ws.root(), job("job-x", "новый"), clock);
  ASSERT_TRUE(upserted);
  EXPECT_EQ(upserted->schedules[0].title, "новый");
  EXPECT_EQ(upserted->schedules[2].title, "два");

  auto toggled = toggle_schedule(ws.root(), "job-x", false, clock);
  ASSERT_TRUE(toggled);
  EXPECT_FALSE(toggled->schedules[0].enabled);
  EXPECT_TRUE(toggled->schedules[2].enabled);

  auto deleted = delete_schedule(ws.root(), "job-x");
  ASSERT_TRUE(deleted);
  EXPECT_EQ(ids_of(*deleted), std::vector<std::string>{"job-y"});
}

TEST(ScheduleEdits, AnswerCarriesLedgerRowsAndReportsAStatusFailureAfterTheSave) {
  TempWorkspace ws;
  ManualClock clock(at("2026-01-01T00:00:00Z"));
  ASSERT_TRUE(upsert_schedule(ws.root(), job("job-1", "Утро"), clock));
  {
    // The block closes this connection before the edit opens the ledger for its answer.
    auto db = open_db(ws.root());
    ASSERT_TRUE(db);
    // The row is inserted by hand because no scheduler runs here. Opening the database has already
    // created the table.
    ASSERT_TRUE(db->exec("INSERT INTO schedule_runs(job_id, slot_key, started_at, status)"
                         " VALUES ('job-1', 'daily:job-1:2026-01-01', '2026-01-01T06:30:00+00:00', 'ok')"));
  }
  auto deleted = delete_schedule(ws.root(), "job-1");
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_TRUE(deleted->schedules.empty());
  ASSERT_EQ(deleted->recent_runs.size(), 1u);  // the deleted job's rows stay in the ledger
  EXPECT_EQ(deleted->recent_runs[0].slot_key, "daily:job-1:2026-01-01");

  TempWorkspace broken;
  // A directory where the ledger file belongs lets the config be saved but makes the status fail.
  ASSERT_TRUE(create_private_dir(broken.path("autonomy.sqlite")));
  auto saved_but_no_status = upsert_schedule(broken.root(), job("job-2", "Вечер"), clock);
  ASSERT_FALSE(saved_but_no_status);
  EXPECT_EQ(saved_but_no_status.error(), "открытие " + broken.path("autonomy.sqlite").string() + ": Is a directory");
  // The job is stored although the call returned an error, so a caller must not take an error as
  // proof that nothing changed.
  ASSERT_EQ(load_config(broken.root()).schedules.size(), 1u);

  TempWorkspace unsaved;
  ASSERT_TRUE(create_private_dir(unsaved.path("autonomy.json/inside")));
  auto not_saved = upsert_schedule(unsaved.root(), job("job-3", "Ночь"), clock);
  ASSERT_FALSE(not_saved);
  // This error comes from the save itself and lacks the "открытие" prefix and the path that mark a
  // ledger failure.
  EXPECT_EQ(not_saved.error(), "Is a directory");
}

TEST(ScheduleEdits, ConcurrentTogglesAndUpsertsLoseNoChange) {
  TempWorkspace ws;
  constexpr int kToggled = 12;
  AutonomyConfig config;
  for (int i = 0; i < kToggled; ++i) {
    // The jobs begin switched off and without a first bucket, so both values checked at the end
    // must come from the toggles.
    ScheduleJob j = job("job-t" + std::to_string(i), "t", IntervalMinutes{5, {}});
    j.enabled = false;
    config.schedules.push_back(j);
  }
  ASSERT_TRUE(save_config(ws.root(), config));
  // The threads share the clock, but none of them sets it, so each toggle works out the same
  // bucket.
  ManualClock clock(at("2026-01-01T00:00:00Z"));

  std::vector<std::thread> threads;
  // Two threads switch on disjoint halves of the jobs, two add new jobs, and one rewrites the
  // keep-alive switch through the same locked cycle.
  for (int half = 0; half < 2; ++half) {
    threads.emplace_back([&, half] {
      // Thread 0 takes the even jobs and thread 1 the odd ones, six each, so no job is switched on
      // twice to cover for a lost change.
      for (int i = half; i < kToggled; i += 2) {
        auto r = toggle_schedule(ws.root(), "job-t" + std::to_string(i), true, clock);
        EXPECT_TRUE(r) << r.error();
      }
    });
  }
  for (int writer = 0; writer < 2; ++writer) {
    threads.emplace_back([&, writer] {
      for (int i = 0; i < 8; ++i) {
        // The writer and the counter make 2 * 8 = 16 different ids, job-u00 to job-u17, so each
        // upsert appends a job and replaces none.
        auto r = upsert_schedule(ws.root(), job("job-u" + std::to_string(writer) + std::to_string(i), "u"), clock);
        EXPECT_TRUE(r) << r.error();
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 8; ++i) {
      auto r = update_config(ws.root(), [i](AutonomyConfig& c) -> Status {
        // The last round has i = 7 and leaves the switch on. No other thread means to change it,
        // so a false at the end would mean that a stale copy of the config was written back.
        c.keep_alive_on_close = i % 2 == 1;
        return ok();
      });
      EXPECT_TRUE(r) << r.error();
    }
  });
  for (auto& t : threads) t.join();

  const AutonomyConfig final_config = load_config(ws.root());
  // 12 jobs from the start and 16 new ones make 28. A cycle that saved over another's result would
  // leave fewer.
  ASSERT_EQ(final_config.schedules.size(), static_cast<size_t>(kToggled + 16));
  for (int i = 0; i < kToggled; ++i) {
    // Position i still holds job-t<i>, because toggles change a job in place and upserts append
    // behind the first twelve. The bucket is 1767225600 / 300 = 5890752, plus one.
    EXPECT_TRUE(final_config.schedules[static_cast<size_t>(i)].enabled) << i;
    EXPECT_EQ(std::get<IntervalMinutes>(final_config.schedules[static_cast<size_t>(i)].trigger).min_bucket, 5890753);
  }
  EXPECT_TRUE(final_config.keep_alive_on_close);
}

}  // namespace
}  // namespace tolva::autonomy
