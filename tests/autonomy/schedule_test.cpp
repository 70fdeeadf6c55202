// Triggers and kinds read from and written to JSON, the job clamps and ids, and the slot keys of
// compute_due_slot under fixed time zones (POSIX TZ rules, so no zone database is needed).
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "autonomy/due_slot.h"
#include "autonomy/schedule.h"
#include "autonomy/schedule_json.h"
#include "common/json_reader.h"
#include "common/json_write.h"
#include "common/time_format.h"
#include "support/temp_workspace.h"

namespace tolva::autonomy {
namespace {

using testing::ScopedEnv;

// Sets TZ for the life of the object and makes the C library read it again, also on the way out.
class FixedZone {
 public:
  // The variable is set by the member initializer, before the body calls tzset, so the C library
  // reads the new value.
  explicit FixedZone(const char* tz) : env_(std::make_unique<ScopedEnv>("TZ", tz)) { ::tzset(); }
  ~FixedZone() {
    // The variable has to be restored here by hand. Members are destroyed only after the
    // destructor's body, so without this line tzset would read the fixed zone once more and later
    // tests would run in it.
    env_.reset();
    ::tzset();
  }

 private:
  std::unique_ptr<ScopedEnv> env_;
};

// A bad literal is reported as a failure and replaced by the epoch. ASSERT cannot be used here,
// since it returns without a value and the function has to give one.
TimePoint at(const char* text) {
  auto t = parse_rfc3339(text);
  EXPECT_TRUE(t) << text;
  return t.value_or(TimePoint{});
}

// The written compact form of what was read, or "error: …".
std::string read_back_trigger(const std::string& text) {
  // Errors of the parser and of the trigger reader get the same prefix, so a table row can expect
  // either kind. Writing the result back shows each field that was read, with defaults filled in.
  auto node = jsonio::parse(text);
  if (!node) return "error: " + node.error();
  auto trigger = read_trigger(*node);
  if (!trigger) return "error: " + trigger.error();
  return jsonio::write_compact(trigger_json(*trigger));
}

// The same round trip as for triggers, with the reader and writer of job kinds.
std::string read_back_kind(const std::string& text) {
  auto node = jsonio::parse(text);
  if (!node) return "error: " + node.error();
  auto kind = read_kind(*node);
  if (!kind) return "error: " + kind.error();
  return jsonio::write_compact(kind_json(*kind));
}

// One row serves both outcomes: an expected text that starts with "error: " asks for a refusal,
// anything else for a successful read.
struct ReadCase {
  const char* input;
  const char* expected;  // the compact form written back, or the start of an error text
};

// Takes the round trip as a function pointer, so triggers and kinds share one loop and one way of
// comparing.
void expect_reads(const std::vector<ReadCase>& cases, std::string (*read_back)(const std::string&)) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string got = read_back(c.input);
    const std::string expected = c.expected;
    // Successful reads must match in full, which fixes the order of the keys and the explicit
    // nulls. For errors the start is enough, so a row can leave out the rest of the message, such
    // as the position in the text.
    if (expected.starts_with("error: ")) {
      EXPECT_TRUE(got.starts_with(expected)) << got;
    } else {
      EXPECT_EQ(got, expected);
    }
  }
}

// Keys are accepted in snake case and in camel case but written back in snake case. Both spellings
// in one object count as the same field given twice, as the row with min_bucket and minBucket
// shows. An unknown key such as "note" is skipped, while the type has to match in case. The time
// of a one-off job is kept as text, with its offset as written.
TEST(ScheduleJson, TriggersReadStrictlyAndWriteEveryFieldInOrder) {
  // The reader checks only whether a number fits its type. Hour 24 fits u8 and is read as it is,
  // since clamping is left to normalize_job, but 256 and -1 are refused. 18446744073709551615 is
  // the largest u64 and passes as minutes; 9223372036854775808 is one more than the largest i64
  // and fails as a bucket.
  expect_reads(
      {
          {R"({"type":"daily_at","hour":9,"minute":30})", R"({"type":"daily_at","hour":9,"minute":30})"},
          {R"({"minute":30,"hour":24,"type":"daily_at","note":[1,{"x":null}]})",
           R"({"type":"daily_at","hour":24,"minute":30})"},
          {R"({"type":"interval_minutes","minutes":15})",
           R"({"type":"interval_minutes","minutes":15,"min_bucket":null})"},
          {R"({"type":"interval_minutes","minutes":18446744073709551615,"minBucket":-7})",
           R"({"type":"interval_minutes","minutes":18446744073709551615,"min_bucket":-7})"},
          {R"({"type":"interval_minutes","minutes":15,"min_bucket":null})",
           R"({"type":"interval_minutes","minutes":15,"min_bucket":null})"},
          {R"({"type":"once_at","runAtUtc":"2026-05-01T10:00:00+03:00"})",
           R"({"type":"once_at","run_at_utc":"2026-05-01T10:00:00+03:00"})"},
          {R"({"type":"interval_minutes","minutes":15,"min_bucket":1,"minBucket":2})",
           "error: duplicate field `min_bucket`"},
          {R"({"type":"once_at","run_at_utc":"a","run_at_utc":"b"})", "error: duplicate field `run_at_utc`"},
          {R"({"type":"daily_at","type":"daily_at","hour":1,"minute":1})", "error: duplicate field `type`"},
          {R"({"hour":9,"minute":30})", "error: missing field `type`"},
          {R"({"type":"Daily_At","hour":9,"minute":30})", "error: unknown variant `Daily_At`"},
          {R"({"type":"weekly","hour":9,"minute":30})", "error: unknown variant `weekly`"},
          {R"({"type":5,"hour":9,"minute":30})", "error: invalid type: integer `5`"},
          {R"({"type":"daily_at","hour":9})", "error: missing field `minute`"},
          {R"({"type":"daily_at","hour":256,"minute":0})", "error: invalid value: integer `256`, expected u8"},
          {R"({"type":"daily_at","hour":-1,"minute":0})", "error: invalid value: integer `-1`, expected u8"},
          {R"({"type":"daily_at","hour":9.5,"minute":0})", "error: invalid type: floating point `9.5`"},
          {R"({"type":"daily_at","hour":"9","minute":0})", "error: invalid type: string \"9\""},
          {R"({"type":"interval_minutes","minutes":-5})", "error: invalid value: integer `-5`, expected u64"},
          {R"({"type":"interval_minutes","minutes":5,"min_bucket":9223372036854775808})",
           "error: invalid value: integer `9223372036854775808`, expected i64"},
          {R"({"type":"once_at"})", "error: missing field `run_at_utc`"},
          {R"("daily_at")", "error: invalid type: string \"daily_at\""},
          {R"(null)", "error: invalid type: null"},
      },
      read_back_trigger);
}

// The optional fields of the digest treat null differently. A folder_path of null means the same
// as no key at all, whereas include_mail is true when absent and refuses null, because it must be
// a boolean.
TEST(ScheduleJson, KindsReadStrictlyAndWriteEveryFieldInOrder) {
  expect_reads(
      {
          {R"({"type":"morning_digest"})", R"({"type":"morning_digest","folder_path":null,"include_mail":true})"},
          {R"({"type":"morning_digest","folderPath":"~/Отчёты","includeMail":false})",
           R"({"type":"morning_digest","folder_path":"~/Отчёты","include_mail":false})"},
          {R"({"type":"morning_digest","folder_path":null})",
           R"({"type":"morning_digest","folder_path":null,"include_mail":true})"},
          {R"({"prompt":"Сводка дня","type":"prompt"})", R"({"type":"prompt","prompt":"Сводка дня"})"},
          {R"({"type":"companion_task","companionId":"helper","prompt":"p"})",
           R"({"type":"companion_task","companion_id":"helper","prompt":"p"})"},
          {R"({"type":"morning_digest","include_mail":null})", "error: invalid type: null, expected a boolean"},
          {R"({"type":"morning_digest","folder_path":"a","folderPath":"b"})", "error: duplicate field `folder_path`"},
          {R"({"type":"companion_task","companion_id":"a","companionId":"b","prompt":"p"})",
           "error: duplicate field `companion_id`"},
          {R"({"type":"prompt"})", "error: missing field `prompt`"},
          {R"({"type":"companion_task","prompt":"p"})", "error: missing field `companion_id`"},
          {R"({"type":"Prompt","prompt":"p"})", "error: unknown variant `Prompt`"},
      },
      read_back_kind);
}

// A job as the web view sends it: the error names the faulty key and where it stands.
TEST(ScheduleJson, JobReaderNamesTheFaultyKey) {
  // The head leaves the object open and the tail does not close it, so that a case can add further
  // keys before its own closing brace.
  const std::string head = R"({"id":"","title":"t","enabled":true,)";
  const std::string tail = R"("trigger":{"type":"daily_at","hour":9,"minute":30},"kind":{"type":"prompt","prompt":"p"})";
  struct Case {
    std::string input;
    const char* expected;  // error text, or the id read
  } cases[] = {
      {head + tail + "}", ""},
      {head + tail + R"(,"maxRunsPerDay":2,"max_runs_per_day":3})", "duplicate field `max_runs_per_day` at line 1 column"},
      {head + tail + R"(,"deliverTelegram":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1"},
      {R"({"id":"","title":"t",)" + tail + "}", "missing field `enabled` at line 1"},
      {R"({"id":"","title":"t","enabled":true,"kind":{"type":"prompt","prompt":"p"}})", "missing field `trigger`"},
      {head + R"("trigger":{"type":"daily_at","hour":9,"minute":30}})", "missing field `kind`"},
      {head + tail + R"(,"kind":{"type":"prompt","prompt":"q"}})", "duplicate field `kind`"},
      {head + R"("trigger":{"type":"hourly"},"kind":{"type":"prompt","prompt":"p"}})", "unknown variant `hourly`"},
      {"[1]", "invalid type: sequence, expected struct ScheduleJob"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto node = jsonio::parse(c.input);
    ASSERT_TRUE(node);
    auto job = read_job(*node);
    // An empty expectation stands for success. The reader accepts an empty id and passes it on as
    // it is; choosing a new id is the business of upsert.
    if (std::string(c.expected).empty()) {
      ASSERT_TRUE(job) << job.error();
      EXPECT_EQ(job->id, "");
      continue;
    }
    ASSERT_FALSE(job);
    // Only the start is compared, so the cases do not have to give the exact column, which would
    // shift with each change to the head or the tail.
    EXPECT_TRUE(job.error().starts_with(c.expected)) << job.error();
  }
}

TEST(ScheduleJob, NormalizeTrimsAndClampsButLeavesOnceAndMinBucket) {
  ScheduleJob job;
  // The trimming covers Unicode blanks as well: a no-break space here and an ideographic space at
  // the end of the title.
  job.id = " \u00a0job-1\t";
  job.title = "  Утро \u3000";
  // Hour and minute are clamped each on its own, 30 to 23 and 75 to 59. Nothing is carried over,
  // so minute 75 does not become a quarter past the next hour.
  job.trigger = DailyAt{30, 75};
  job.max_runs_per_day = 100;
  normalize_job(job);
  EXPECT_EQ(job.id, "job-1");
  EXPECT_EQ(job.title, "Утро");
  EXPECT_EQ(std::get<DailyAt>(job.trigger).hour, 23);
  EXPECT_EQ(std::get<DailyAt>(job.trigger).minute, 59);
  EXPECT_EQ(job.max_runs_per_day, 48u);

  // Zero stands for "not set" and becomes the default of 6, not the smallest allowed value of 1.
  // The pair 48 and 49 marks the upper limit.
  struct Runs {
    uint32_t given, kept;
  } runs[] = {{0, 6}, {1, 1}, {48, 48}, {49, 48}};
  for (const auto& r : runs) {
    job.max_runs_per_day = r.given;
    normalize_job(job);
    EXPECT_EQ(job.max_runs_per_day, r.kept) << r.given;
  }

  // The interval is raised from 3 to the minimum of 5 minutes, but the first bucket stays 42
  // although it was counted for another length. Moving the bucket is left to the edits.
  job.trigger = IntervalMinutes{3, 42};
  normalize_job(job);
  EXPECT_EQ(std::get<IntervalMinutes>(job.trigger).minutes, 5u);
  EXPECT_EQ(std::get<IntervalMinutes>(job.trigger).min_bucket, 42);

  // The text of a one-off time is neither trimmed nor checked here. A time that cannot be read
  // simply gives no slot in compute_due_slot.
  job.trigger = OnceAt{" not a time "};
  normalize_job(job);
  EXPECT_EQ(std::get<OnceAt>(job.trigger).run_at_utc, " not a time ");
}

TEST(ScheduleJob, NewIdsAreJobAndSixLowercaseHexDigits) {
  const std::string a = new_job_id();
  const std::string b = new_job_id();
  for (const std::string& id : {a, b}) {
    ASSERT_EQ(id.size(), 10u) << id;
    EXPECT_TRUE(id.starts_with("job-")) << id;
    // Capital letters would fail this search, so it checks the case along with the digits.
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 4), std::string::npos) << id;
  }
  EXPECT_NE(a, b);
}

// The zone and the instant are separate fields because a daily slot depends on both, while
// interval and one-off slots must come out the same in any zone.
struct DueCase {
  const char* name;
  const char* tz;
  ScheduleTrigger trigger;
  const char* utc;
  const char* key;  // empty: not due
};

// A daily job is due from its minute until the local day ends, and its key holds the local date.
// The key thus stays the same all day, which lets a caller recognise a slot it has already run. An
// interval key holds the bucket number, and a one-off key only the job id, so it stays the same
// however late the check comes.
TEST(ComputeDueSlot, KeysAcrossMidnightZonesDaylightSavingAndBuckets) {
  // POSIX zone strings count the offset westwards, so the sign looks reversed: "MSK-3" is UTC+3
  // and "EST5" is UTC-5.
  const char* kMoscow = "MSK-3";
  const char* kNewYork = "EST5";
  // Summer time starts on the last Sunday of March at 02:00, the default hour, and ends on the
  // last Sunday of October at 03:00 summer time. In 2026 these are 29 March and 25 October, both
  // at 01:00 UTC.
  const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
  // A bucket is the number of seconds since the epoch divided by the interval and rounded down.
  // 13:00 UTC on 7 March is 1772888400 s, which gives 5909628 for 5 minutes and 492469 for an
  // hour. One second before the epoch has to give -1, where plain integer division would give 0.
  // With UINT64_MAX minutes the conversion to seconds does not fit 64 bits, and the expected
  // bucket is still 0.
  const std::vector<DueCase> cases = {
      // Daily 09:30 on the Moscow wall clock (UTC+3).
      {"a second before", kMoscow, DailyAt{9, 30}, "2026-03-07T06:29:59.999Z", ""},
      {"at the minute", kMoscow, DailyAt{9, 30}, "2026-03-07T06:30:00Z", "daily:job-7f3a2c:2026-03-07"},
      {"last minute of the day", kMoscow, DailyAt{9, 30}, "2026-03-07T20:59:59Z", "daily:job-7f3a2c:2026-03-07"},
      {"local midnight", kMoscow, DailyAt{9, 30}, "2026-03-07T21:00:00Z", ""},
      {"next local day", kMoscow, DailyAt{9, 30}, "2026-03-08T06:30:00Z", "daily:job-7f3a2c:2026-03-08"},
      {"local date ahead of UTC", kMoscow, DailyAt{1, 0}, "2026-03-07T23:30:00Z", "daily:job-7f3a2c:2026-03-08"},
      {"local date behind UTC", kNewYork, DailyAt{20, 0}, "2026-03-08T02:00:00Z", "daily:job-7f3a2c:2026-03-07"},
      {"new year in the zone first", kMoscow, DailyAt{0, 0}, "2026-12-31T21:00:00Z", "daily:job-7f3a2c:2027-01-01"},
      {"hour and minute over range act as 23:59", kMoscow, DailyAt{30, 99}, "2026-03-07T20:58:59Z", ""},
      {"over range at 23:59", kMoscow, DailyAt{30, 99}, "2026-03-07T20:59:00Z", "daily:job-7f3a2c:2026-03-07"},
      // The clock jumps from 02:00 to 03:00: a 02:30 job is due at the first minute after the jump.
      {"before spring jump", kBerlin, DailyAt{2, 30}, "2026-03-29T00:59:59Z", ""},
      {"after spring jump", kBerlin, DailyAt{2, 30}, "2026-03-29T01:00:00Z", "daily:job-7f3a2c:2026-03-29"},
      // The hour from 02:00 repeats: both 02:30 fall on one date, so one key.
      {"first 02:30", kBerlin, DailyAt{2, 30}, "2026-10-25T00:30:00Z", "daily:job-7f3a2c:2026-10-25"},
      {"repeated 02:30", kBerlin, DailyAt{2, 30}, "2026-10-25T01:30:00Z", "daily:job-7f3a2c:2026-10-25"},
      // Buckets count from the epoch in UTC whatever the zone.
      {"interval 0 acts as 5", kMoscow, IntervalMinutes{0, {}}, "2026-03-07T13:00:00Z", "int:job-7f3a2c:5909628"},
      {"interval 1 acts as 5", kMoscow, IntervalMinutes{1, {}}, "2026-03-07T13:04:59Z", "int:job-7f3a2c:5909628"},
      {"interval 5", kNewYork, IntervalMinutes{5, {}}, "2026-03-07T13:04:59.9Z", "int:job-7f3a2c:5909628"},
      {"hourly before the hour", kMoscow, IntervalMinutes{60, {}}, "2026-03-07T12:59:59Z", "int:job-7f3a2c:492468"},
      {"hourly on the hour", kMoscow, IntervalMinutes{60, {}}, "2026-03-07T13:00:00Z", "int:job-7f3a2c:492469"},
      {"half-hourly", kMoscow, IntervalMinutes{30, {}}, "2026-01-01T00:00:00Z", "int:job-7f3a2c:981792"},
      {"first bucket equal", kMoscow, IntervalMinutes{30, 981792}, "2026-01-01T00:00:00Z", "int:job-7f3a2c:981792"},
      {"first bucket ahead", kMoscow, IntervalMinutes{30, 981793}, "2026-01-01T00:29:59Z", ""},
      {"before the epoch", kMoscow, IntervalMinutes{5, {}}, "1969-12-31T23:59:59Z", "int:job-7f3a2c:-1"},
      {"huge interval", kMoscow, IntervalMinutes{UINT64_MAX, {}}, "2026-01-01T00:00:00Z", "int:job-7f3a2c:0"},
      // A one-off instant is the same whatever offset it is written with.
      {"once just before", kMoscow, OnceAt{"2026-05-01T10:00:00+03:00"}, "2026-05-01T06:59:59.999999999Z", ""},
      {"once at the instant", kNewYork, OnceAt{"2026-05-01T10:00:00+03:00"}, "2026-05-01T07:00:00Z",
       "once:job-7f3a2c"},
      {"once long after", kMoscow, OnceAt{"2026-05-01T07:00:00Z"}, "2027-01-01T00:00:00Z", "once:job-7f3a2c"},
      {"once to the nanosecond", kMoscow, OnceAt{"2026-05-01T07:00:00.000000002Z"},
       "2026-05-01T07:00:00.000000001Z", ""},
      {"once without offset", kMoscow, OnceAt{"2026-05-01T10:00:00"}, "2030-01-01T00:00:00Z", ""},
      {"once empty", kMoscow, OnceAt{""}, "2030-01-01T00:00:00Z", ""},
      // A date the calendar lacks names no instant: it is not moved to the next month.
      {"once on 29 February of a common year", kMoscow, OnceAt{"2027-02-29T09:00:00Z"}, "2030-01-01T00:00:00Z", ""},
      {"once on 31 April", kMoscow, OnceAt{"2027-04-31T09:00:00Z"}, "2030-01-01T00:00:00Z", ""},
      {"once on 29 February of a leap year", kMoscow, OnceAt{"2028-02-29T09:00:00Z"}, "2028-02-29T09:00:00Z",
       "once:job-7f3a2c"},
      {"once with an offset past 23:59", kMoscow, OnceAt{"2027-05-01T10:00:00+24:00"}, "2030-01-01T00:00:00Z", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The zone must be in place before local_now is called. It is restored at the end of each
    // round, so no case inherits the zone of the one before.
    FixedZone zone(c.tz);
    ScheduleJob job;
    job.id = "job-7f3a2c";
    job.enabled = true;
    job.trigger = c.trigger;
    const TimePoint now = at(c.utc);
    // The instant is passed twice: as local time, which decides daily triggers, and as the plain
    // instant, which decides intervals and one-off times.
    const auto key = compute_due_slot(job, local_now(now), now);
    // No slot turns into an empty string, so the same comparison serves the rows that are not due.
    EXPECT_EQ(key.value_or(""), c.key);

    // The same job at the same instant, now switched off, must have no slot, which matters most in
    // the rows where it was due a moment ago.
    job.enabled = false;
    EXPECT_FALSE(compute_due_slot(job, local_now(now), now));
  }
}

TEST(ComputeDueSlot, LocalOffsetFollowsTheZoneAtTheInstant) {
  FixedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  // The two instants are one second apart and lie on either side of the jump in March, so the
  // offset goes from 3600 to 7200. At 01:00 UTC on 25 October the clock has just gone back, which
  // gives 3600 again.
  EXPECT_EQ(local_now(at("2026-03-29T00:59:59Z")).utc_offset_seconds, 3600);
  EXPECT_EQ(local_now(at("2026-03-29T01:00:00Z")).utc_offset_seconds, 7200);
  EXPECT_EQ(local_now(at("2026-10-25T01:00:00Z")).utc_offset_seconds, 3600);
  // The machine's zone changes while the program runs (the owner travels): the next tick's local
  // time is the new zone's, without a restart.
  ScopedEnv travelled("TZ", "JST-9");
  // The test changes TZ without calling tzset, so local_now has to make the C library read the
  // zone again by itself. "JST-9" is UTC+9, or 32400 s.
  EXPECT_EQ(local_now(at("2026-10-25T01:00:00Z")).utc_offset_seconds, 9 * 3600);
}

TEST(ComputeDueSlot, NextBucketIsOnePastTheCurrent) {
  // Midnight is the exact start of bucket 981792, so a job saved at that moment waits the full 30
  // minutes.
  EXPECT_EQ(next_interval_bucket(30, at("2026-01-01T00:00:00Z")), 981793);
  EXPECT_EQ(next_interval_bucket(15, at("2026-03-07T13:04:59Z")), 1969877);
  // Zero minutes are raised to 5 here as well, so there is no division by zero: the current bucket
  // is 5909628 and the next 5909629. The raise has to match the one in compute_due_slot, or the
  // two would count in buckets of different lengths.
  EXPECT_EQ(next_interval_bucket(0, at("2026-03-07T13:04:59Z")), 5909629);
  // One second before the epoch lies in bucket -1, so the next is 0. Rounding towards zero would
  // give 1 and skip a bucket.
  EXPECT_EQ(next_interval_bucket(5, at("1969-12-31T23:59:59Z")), 0);
}

}  // namespace
}  // namespace tolva::autonomy
