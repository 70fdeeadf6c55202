// autonomy.json on disk: the exact written layout, the strict reader over whole files, the
// normalisation on save, the corrupt file kept aside, and the error texts of a failed save.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "autonomy/config_store.h"
#include "autonomy/schedule_json.h"
#include "common/files.h"
#include "support/file_size_limit.h"
#include "support/file_mode.h"
#include "support/temp_workspace.h"

namespace tolva::autonomy {
namespace {

using testing::FileSizeLimit;
using testing::TempWorkspace;
using testing::mode_of;

// Directory iteration has no fixed order, so the names are sorted. Tests can then compare whole
// lists or rely on an index. The iterator throws if `dir` does not exist.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// One job in file form with `extra` members spliced in before the closing brace.
std::string file_with_job(const std::string& extra) {
  // `extra` lands right after the `kind` object, so it must be empty or start with a comma. The
  // switch is false here because the default is true: a refused file, which loads as defaults,
  // cannot be mistaken for an accepted one. The job leaves out max_runs_per_day, so it reads as 6
  // unless `extra` sets it.
  return R"({"keep_alive_on_close":false,"schedules":[{"id":"job-1","title":"Утро","enabled":true,)"
         R"("trigger":{"type":"daily_at","hour":9,"minute":30},"kind":{"type":"prompt","prompt":"p"})" +
         extra + "}]}";
}

// Compares the file byte for byte, so key order, two-space indentation, explicit nulls for unset
// fields and the lack of a final newline are all fixed. A change to the writer that alters any of
// these fails here even if the JSON means the same.
TEST(ConfigStore, MissingFileGivesDefaultsAndFirstSaveWritesTheExactLayout) {
  TempWorkspace ws;
  // Nothing has created this folder yet: the load has to cope with that, and the later save has to
  // make the whole path, including a name outside ASCII.
  const fs::path dir = ws.path("personas/ассистент");
  AutonomyConfig loaded = load_config(dir);
  EXPECT_TRUE(loaded.keep_alive_on_close);
  EXPECT_TRUE(loaded.schedules.empty());

  AutonomyConfig config;
  config.keep_alive_on_close = false;
  ScheduleJob daily;
  daily.id = "job-7f3a2c";
  daily.title = "Сводка \"дня\"\\";
  daily.enabled = true;
  daily.trigger = DailyAt{9, 30};
  daily.kind = MorningDigest{};
  daily.last_status = "ok";
  ScheduleJob interval;
  interval.id = "job-000001";
  interval.title = "Почта";
  // The bucket 42 is set by hand so that the layout shows a filled min_bucket; the save must carry
  // it through as given.
  interval.trigger = IntervalMinutes{15, 42};
  interval.kind = CompanionTask{"helper", "разбери\nпочту"};
  interval.deliver_telegram = true;
  interval.max_runs_per_day = 3;
  interval.consecutive_failures = 2;
  interval.paused_reason = "3 ошибки подряд";
  config.schedules = {daily, interval};

  auto saved = save_config(dir, config);
  ASSERT_TRUE(saved) << saved.error();
  const std::string expected = R"({
  "keep_alive_on_close": false,
  "schedules": [
    {
      "id": "job-7f3a2c",
      "title": "Сводка \"дня\"\\",
      "enabled": true,
      "trigger": {
        "type": "daily_at",
        "hour": 9,
        "minute": 30
      },
      "kind": {
        "type": "morning_digest",
        "folder_path": null,
        "include_mail": true
      },
      "deliver_telegram": false,
      "max_runs_per_day": 6,
      "consecutive_failures": 0,
      "paused_reason": null,
      "last_run_at": null,
      "last_status": "ok"
    },
    {
      "id": "job-000001",
      "title": "Почта",
      "enabled": false,
      "trigger": {
        "type": "interval_minutes",
        "minutes": 15,
        "min_bucket": 42
      },
      "kind": {
        "type": "companion_task",
        "companion_id": "helper",
        "prompt": "разбери\nпочту"
      },
      "deliver_telegram": true,
      "max_runs_per_day": 3,
      "consecutive_failures": 2,
      "paused_reason": "3 ошибки подряд",
      "last_run_at": null,
      "last_status": null
    }
  ]
})";
  EXPECT_EQ(*read_file(dir / "autonomy.json"), expected);
  EXPECT_EQ(mode_of(dir / "autonomy.json"), 0600u);
  // Loading the file and printing it again gives the same text, so neither the reader nor the
  // load's normalisation loses or changes a field of a config that was already in order.
  EXPECT_EQ(config_text(load_config(dir)), expected);

  // Saves over the existing file with far shorter content, so leftovers of the old text would
  // show. An empty job list is printed as [] on the same line.
  ASSERT_TRUE(save_config(dir, AutonomyConfig{}));
  EXPECT_EQ(*read_file(dir / "autonomy.json"), "{\n  \"keep_alive_on_close\": true,\n  \"schedules\": []\n}");
  // Only the file and its lock are left: no temporary file, nothing moved aside.
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"autonomy.json", "autonomy.json.lock"}));
}

// One row of the reader table. `is_default` means the load must give the default config, whether
// the file was refused or, as with {}, simply says nothing. `keep_alive` and `max_runs` are looked
// at only when it is false, and `max_runs` only when the content has a schedules key.
struct FileCase {
  const char* name;
  std::string content;
  bool is_default;
  bool keep_alive = true;
  uint32_t max_runs = 6;
};

// load_config reports no error, so a refusal shows only as defaults. One bad field in one job
// therefore also drops a valid switch and the other fields. For max runs, out-of-range whole
// numbers are mended (100 becomes 48, 0 becomes 6), but 3.0, 3e0, -1 and 4294967296, one more than
// a uint32_t holds, refuse the file. A field given under both of its names counts as a duplicate
// even when the values agree.
TEST(ConfigStore, ReaderTakesAliasesAndRefusesTheWholeFileOnAnyFault) {
  const std::vector<FileCase> cases = {
      {"empty object", "{}", true},
      {"plain job", file_with_job(""), false, false, 6},
      {"alias of the switch", R"({"keepAliveOnClose":false})", false, false},
      {"switch under both names", R"({"keep_alive_on_close":false,"keepAliveOnClose":false})", true},
      {"switch twice", R"({"keep_alive_on_close":false,"keep_alive_on_close":false})", true},
      {"switch null", R"({"keep_alive_on_close":null})", true},
      {"schedules null", R"({"keep_alive_on_close":false,"schedules":null})", true},
      {"schedules twice", R"({"keep_alive_on_close":false,"schedules":[],"schedules":[]})", true},
      {"trailing text", file_with_job("") + " x", true},
      {"trailing white space", file_with_job("") + " \n\t", false, false},
      {"not an object", "[]", true},
      {"not UTF-8", "{\"keep_alive_on_close\":false,\"x\":\"\xff\"}", true},
      {"max runs over the top", file_with_job(R"(,"maxRunsPerDay":100)"), false, false, 48},
      {"max runs zero", file_with_job(R"(,"max_runs_per_day":0)"), false, false, 6},
      {"max runs as float", file_with_job(R"(,"max_runs_per_day":3.0)"), true},
      {"max runs exponent", file_with_job(R"(,"max_runs_per_day":3e0)"), true},
      {"max runs negative", file_with_job(R"(,"max_runs_per_day":-1)"), true},
      {"max runs past u32", file_with_job(R"(,"max_runs_per_day":4294967296)"), true},
      {"max runs null", file_with_job(R"(,"max_runs_per_day":null)"), true},
      {"max runs under both names", file_with_job(R"(,"max_runs_per_day":3,"maxRunsPerDay":3)"), true},
      {"failures under both names", file_with_job(R"(,"consecutive_failures":1,"consecutiveFailures":1)"), true},
      {"paused under both names", file_with_job(R"(,"paused_reason":"a","pausedReason":null)"), true},
      {"unknown keys anywhere", file_with_job(R"(,"note":{"deep":[1,2]},"trigger_note":null)"), false, false},
      {"telegram null", file_with_job(R"(,"deliver_telegram":null)"), true},
      {"id a number", R"({"schedules":[{"id":1,"title":"t","enabled":true,)"
                      R"("trigger":{"type":"daily_at","hour":9,"minute":30},"kind":{"type":"prompt","prompt":"p"}}]})",
       true},
      {"job without enabled", R"({"keep_alive_on_close":false,"schedules":[{"id":"job-1","title":"t",)"
                              R"("trigger":{"type":"daily_at","hour":9,"minute":30},"kind":{"type":"prompt","prompt":"p"}}]})",
       true},
      {"job without kind", R"({"keep_alive_on_close":false,"schedules":[{"id":"job-1","title":"t","enabled":true,)"
                           R"("trigger":{"type":"daily_at","hour":9,"minute":30}}]})",
       true},
      {"trigger twice", file_with_job(R"(,"trigger":{"type":"daily_at","hour":9,"minute":30})"), true},
      {"bad nested trigger", R"({"keep_alive_on_close":false,"schedules":[{"id":"job-1","title":"t","enabled":true,)"
                             R"("trigger":{"type":"daily_at","hour":256,"minute":30},"kind":{"type":"prompt","prompt":"p"}}]})",
       true},
  };
  for (const auto& c : cases) {
    // All rows share the same check lines, so the trace is what tells which row failed.
    SCOPED_TRACE(c.name);
    TempWorkspace ws;
    ws.write("autonomy.json", c.content);
    const AutonomyConfig config = load_config(ws.root());
    if (c.is_default) {
      EXPECT_TRUE(config.keep_alive_on_close);
      EXPECT_TRUE(config.schedules.empty());
      continue;
    }
    EXPECT_EQ(config.keep_alive_on_close, c.keep_alive);
    // The row that only tests the switch's alias has no jobs to look at.
    if (c.content.find("schedules") == std::string::npos) continue;
    // Guards the index below. A failed ASSERT leaves the whole test, so the rows after it are not
    // run.
    ASSERT_EQ(config.schedules.size(), 1u);
    EXPECT_EQ(config.schedules[0].max_runs_per_day, c.max_runs);
  }
}

// Each value differs from what the field holds when absent (false, 6, 0 or null), so a camelCase
// name that was skipped as an unknown key would be noticed.
TEST(ConfigStore, CamelCaseNamesReadEveryOptionalField) {
  TempWorkspace ws;
  ws.write("autonomy.json",
           file_with_job(R"(,"deliverTelegram":true,"maxRunsPerDay":2,"consecutiveFailures":4,)"
                         R"("pausedReason":"пауза","lastRunAt":"2026-03-07T06:30:00+00:00","lastStatus":"error")"));
  const AutonomyConfig config = load_config(ws.root());
  ASSERT_EQ(config.schedules.size(), 1u);
  const ScheduleJob& job = config.schedules[0];
  EXPECT_TRUE(job.deliver_telegram);
  EXPECT_EQ(job.max_runs_per_day, 2u);
  EXPECT_EQ(job.consecutive_failures, 4u);
  EXPECT_EQ(job.paused_reason, "пауза");
  EXPECT_EQ(job.last_run_at, "2026-03-07T06:30:00+00:00");
  EXPECT_EQ(job.last_status, "error");
}

// Follows two untidy jobs through load, save and load. Ids and titles are trimmed and numbers
// pulled into range: hour 30 becomes 23, minute 75 becomes 59 and an interval of 3 minutes becomes
// 5. This happens on the load already, before anything is written.
TEST(ConfigStore, LoadAndSaveNormaliseAndSaveGivesMissingIds) {
  TempWorkspace ws;
  ws.write("autonomy.json",
           R"({"schedules":[)"
           R"({"id":" job-1 ","title":"  Утро  ","enabled":true,"trigger":{"type":"daily_at","hour":30,"minute":75},)"
           R"("kind":{"type":"prompt","prompt":" as is "}},)"
           R"({"id":"  ","title":"t","enabled":false,"trigger":{"type":"interval_minutes","minutes":3},)"
           R"("kind":{"type":"morning_digest"}}]})");
  AutonomyConfig loaded = load_config(ws.root());
  ASSERT_EQ(loaded.schedules.size(), 2u);
  EXPECT_EQ(loaded.schedules[0].id, "job-1");
  EXPECT_EQ(loaded.schedules[0].title, "Утро");
  EXPECT_EQ(std::get<DailyAt>(loaded.schedules[0].trigger).hour, 23);
  EXPECT_EQ(std::get<DailyAt>(loaded.schedules[0].trigger).minute, 59);
  // The prompt is the user's text for the job and keeps its outer spaces, unlike the id and title.
  EXPECT_EQ(std::get<PromptJob>(loaded.schedules[0].kind).prompt, " as is ");
  EXPECT_EQ(loaded.schedules[1].id, "");  // ids are given only by a save
  EXPECT_EQ(std::get<IntervalMinutes>(loaded.schedules[1].trigger).minutes, 5u);

  auto saved = save_config(ws.root(), loaded);
  ASSERT_TRUE(saved) << saved.error();
  // The new id is taken from the config that save_config returns; the reload below proves that the
  // same id reached the disk.
  const std::string new_id = saved->schedules[1].id;
  EXPECT_TRUE(new_id.starts_with("job-")) << new_id;
  // Four characters of "job-" and six more.
  EXPECT_EQ(new_id.size(), 10u);
  EXPECT_FALSE(std::get<IntervalMinutes>(saved->schedules[1].trigger).min_bucket);  // a save sets no bucket
  AutonomyConfig again = load_config(ws.root());
  ASSERT_EQ(again.schedules.size(), 2u);
  // A second load keeps the id, so a job stays the same job once it has been saved.
  EXPECT_EQ(again.schedules[1].id, new_id);
  EXPECT_EQ(config_text(again), config_text(*saved));
}

TEST(ConfigStore, UnparseableFileIsMovedAsideBeforeTheFirstSave) {
  TempWorkspace ws;
  // This text is well-formed JSON; only the negative count makes the reader refuse it. Such a file
  // is set aside just like one with broken syntax.
  const std::string broken = file_with_job(R"(,"max_runs_per_day":-1)");
  ws.write("autonomy.json", broken);
  EXPECT_TRUE(load_config(ws.root()).schedules.empty());
  EXPECT_EQ(names_in(ws.root()), std::vector<std::string>{"autonomy.json"});  // reading moves nothing

  // The callback edits the config in place, and its ok() lets the result be written. Since the
  // file cannot be read, the edit starts from the defaults.
  auto first = update_config(ws.root(), [](AutonomyConfig& config) -> Status {
    config.keep_alive_on_close = false;
    return ok();
  });
  ASSERT_TRUE(first) << first.error();
  auto names = names_in(ws.root());
  // The indexes below depend on this count and on the sort: "autonomy.json" is a prefix of the
  // other two names, and ".corrupt-" sorts before ".lock".
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "autonomy.json");
  const std::string aside = names[1];
  EXPECT_TRUE(aside.starts_with("autonomy.json.corrupt-")) << aside;
  // The time in the name changes from run to run, so only its length is compared: 22 characters of
  // prefix and 16 of stamp.
  EXPECT_EQ(aside.size(), std::string("autonomy.json.corrupt-20261231T033800Z").size()) << aside;
  EXPECT_EQ(names[2], "autonomy.json.lock");
  // The damaged text is kept byte for byte, so a user can still recover jobs from it.
  EXPECT_EQ(ws.read(aside), broken);
  EXPECT_FALSE(load_config(ws.root()).keep_alive_on_close);

  // A valid file is simply replaced.
  ASSERT_TRUE(save_config(ws.root(), AutonomyConfig{}));
  // Still the same three names: the valid file was not set aside, and the earlier corrupt copy was
  // not removed.
  EXPECT_EQ(names_in(ws.root()).size(), 3u);
}

// Damaged files: cut, bytes changed or dropped. The reader never fails other than by refusing,
// and whatever it accepts is written and read back unchanged.
TEST(ConfigStore, DamagedTextIsRefusedOrReadBackWhole) {
  // The two jobs use forms that the layout test does not: a one-time trigger, a digest with a
  // folder and without mail.
  AutonomyConfig config;
  ScheduleJob daily;
  daily.id = "job-1";
  daily.title = "Утро";
  daily.enabled = true;
  daily.trigger = DailyAt{9, 30};
  daily.kind = MorningDigest{"~/Отчёты", false};
  ScheduleJob once = daily;
  once.id = "job-2";
  once.trigger = OnceAt{"2026-05-01T10:00:00+03:00"};
  once.kind = CompanionTask{"helper", "p"};
  once.paused_reason = "x";
  config.schedules = {daily, once};
  const std::string text = config_text(config);

  // The fixed seed makes every run try the same inputs. mt19937 gives the same sequence on every
  // standard library, and the plain remainders keep it so, which the standard distributions would
  // not.
  std::mt19937 random(20261231);
  size_t accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string damaged = text;
    const int edits = 1 + static_cast<int>(random() % 3);
    // A cut at position 0 empties the text, and the remainder by its size would then divide by
    // zero, so the edits stop there.
    for (int e = 0; e < edits && !damaged.empty(); ++e) {
      const size_t at = random() % damaged.size();
      // Cuts the tail off, overwrites one byte with any value, which may break the UTF-8, or drops
      // one to eight bytes. erase stops at the end of the text by itself.
      switch (random() % 3) {
        case 0: damaged.resize(at); break;
        case 1: damaged[at] = static_cast<char>(random() % 256); break;
        default: damaged.erase(at, 1 + random() % 8);
      }
    }
    auto read = read_config_text(damaged);
    if (!read) continue;
    ++accepted;
    // A changed digit can leave a value out of range, such as minute 90 in place of 30. The jobs
    // are normalised first, so that the comparison is between texts in the form a save would
    // write.
    for (ScheduleJob& job : read->schedules) normalize_job(job);
    auto again = read_config_text(config_text(*read));
    ASSERT_TRUE(again) << damaged;
    EXPECT_EQ(config_text(*again), config_text(*read)) << damaged;
  }
  // If every damaged text were refused, the round-trip checks above would never run and the test
  // would pass without proving anything.
  EXPECT_GT(accepted, 0u);
}

TEST(ConfigStore, FailedSavesReportTheSystemTextAndKeepTheOldFile) {
  TempWorkspace ws;
  ws.write("plain-file", "x");
  // The parent of the target is a regular file, so the folder cannot be made. The error is the
  // system's text alone, without a path.
  auto under_file = save_config(ws.path("plain-file/persona"), AutonomyConfig{});
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error(), "Not a directory");

  // A folder in the target's place: the temporary file is written, the move fails.
  ASSERT_TRUE(create_private_dir(ws.path("persona/autonomy.json/inside")));
  auto onto_folder = save_config(ws.path("persona"), AutonomyConfig{});
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(onto_folder.error(), "Is a directory");
  EXPECT_TRUE(fs::is_directory(ws.path("persona/autonomy.json/inside")));
  // The lock file stays after the failed move, but the temporary file must be gone.
  EXPECT_EQ(names_in(ws.path("persona")), (std::vector<std::string>{"autonomy.json", "autonomy.json.lock"}));

  // A write that cannot finish: the bare system text, the old file kept, no temporary left.
  ws.write("full/autonomy.json", file_with_job(""));
  ASSERT_TRUE(save_config(ws.path("full"), load_config(ws.path("full"))));  // makes the lock file
  // Read after the save above, because that save rewrites the one-line input in the full layout.
  // The input text itself would not match later.
  const std::string kept = ws.read("full/autonomy.json");
  // Declared outside the block so that the result outlives the limit, which must end before the
  // test goes on to write other files.
  Result<AutonomyConfig> too_large;
  {
    // 64 bytes is less than a config with one job takes, so the write breaks off part-way.
    FileSizeLimit limit(64);
    too_large = save_config(ws.path("full"), load_config(ws.path("full")));
  }
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), "File too large");
  EXPECT_EQ(ws.read("full/autonomy.json"), kept);
  EXPECT_EQ(names_in(ws.path("full")), (std::vector<std::string>{"autonomy.json", "autonomy.json.lock"}));

  // A change that fails writes nothing.
  ws.write("kept/autonomy.json", file_with_job(""));
  const std::string before = ws.read("kept/autonomy.json");
  // The callback clears the jobs before it fails, which shows that its edits touch only the config
  // in memory. Its error text comes back unchanged.
  auto refused = update_config(ws.path("kept"), [](AutonomyConfig& config) -> Status {
    config.schedules.clear();
    return fail("нет");
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "нет");
  EXPECT_EQ(ws.read("kept/autonomy.json"), before);
}

}  // namespace
}  // namespace tolva::autonomy
