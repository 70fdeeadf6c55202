// Slot keys. A daily key carries the local calendar date, an interval key the number of the
// bucket counted from the Unix epoch in UTC, a one-off key only the job's id; a job therefore runs
// at most once per day, per bucket or in its life once the run ledger holds the key.
#include "autonomy/due_slot.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "common/time_format.h"

namespace tolva::autonomy {

namespace {

// Past this many minutes a bucket length in seconds would not fit in a signed 64-bit integer;
// larger values act as this bound.
constexpr uint64_t kMaxIntervalMinutes = 153722867280912930ULL;

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t unix_seconds(TimePoint t) {
  return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}

int64_t bucket_seconds(uint64_t minutes) {
  return static_cast<int64_t>(std::clamp<uint64_t>(minutes, 5, kMaxIntervalMinutes)) * 60;
}

// "daily:{id}:YYYY-MM-DD" for the wall-clock second `wall` (seconds since the epoch, local).
std::string daily_key(const std::string& id, int64_t wall) {
  using namespace std::chrono;
  const sys_days day = floor<days>(sys_seconds(seconds(wall)));
  const year_month_day date{day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()));
  return "daily:" + id + ":" + buf;
}

}  // namespace

LocalNow local_now(TimePoint instant) {
  return LocalNow{instant, static_cast<int64_t>(local_calendar(instant).tm_gmtoff)};
}

int64_t next_interval_bucket(uint64_t minutes, TimePoint utc) {
  return floor_div(unix_seconds(utc), bucket_seconds(minutes)) + 1;
}

std::optional<std::string> compute_due_slot(const ScheduleJob& job, const LocalNow& local, TimePoint utc) {
  if (!job.enabled) return std::nullopt;
  if (const auto* daily = std::get_if<DailyAt>(&job.trigger)) {
    const int64_t hour = std::min<int64_t>(daily->hour, 23);
    const int64_t minute = std::min<int64_t>(daily->minute, 59);
    const int64_t wall = unix_seconds(local.instant) + local.utc_offset_seconds;
    const int64_t days = floor_div(wall, 86400);
    const int64_t of_day = wall - days * 86400;
    const int64_t local_hour = of_day / 3600;
    const int64_t local_minute = (of_day % 3600) / 60;
    if (local_hour < hour || (local_hour == hour && local_minute < minute)) return std::nullopt;
    return daily_key(job.id, wall);
  }
  if (const auto* interval = std::get_if<IntervalMinutes>(&job.trigger)) {
    const int64_t bucket = floor_div(unix_seconds(utc), bucket_seconds(interval->minutes));
    if (interval->min_bucket && bucket < *interval->min_bucket) return std::nullopt;
    return "int:" + job.id + ":" + std::to_string(bucket);
  }
  const auto& once = std::get<OnceAt>(job.trigger);
  auto at = parse_rfc3339(once.run_at_utc);
  if (!at || utc < *at) return std::nullopt;
  return "once:" + job.id;
}

}  // namespace tolva::autonomy
