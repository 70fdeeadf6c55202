// Scheduled jobs: their triggers (when a job is due) and kinds (what it does), the clamps every
// stored job obeys, their JSON forms and `compute_due_slot`, which turns a job and a moment into
// the key of the slot that is due. Plain values and pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "common/json_reader.h"
#include "common/result.h"

namespace tolva::autonomy {

struct DailyAt {
  uint8_t hour = 0;
  uint8_t minute = 0;
};
struct IntervalMinutes {
  uint64_t minutes = 0;
  std::optional<int64_t> min_bucket;
};
struct OnceAt {
  std::string run_at_utc;
};
using ScheduleTrigger = std::variant<DailyAt, IntervalMinutes, OnceAt>;

struct MorningDigest {
  std::optional<std::string> folder_path;
  bool include_mail = true;
};
struct PromptJob {
  std::string prompt;
};
struct CompanionTask {
  std::string companion_id;
  std::string prompt;
};
using ScheduleJobKind = std::variant<MorningDigest, PromptJob, CompanionTask>;

struct ScheduleJob {
  std::string id;
  std::string title;
  bool enabled = false;
  ScheduleTrigger trigger;
  ScheduleJobKind kind;
  bool deliver_telegram = false;
  uint32_t max_runs_per_day = 6;
  uint32_t consecutive_failures = 0;
  std::optional<std::string> paused_reason;
  std::optional<std::string> last_run_at;
  std::optional<std::string> last_status;
};

struct AutonomyConfig {
  bool keep_alive_on_close = true;
  std::vector<ScheduleJob> schedules;
};

// The current instant together with the local time zone's offset at that instant.
struct LocalNow {
  TimePoint instant;
  int64_t utc_offset_seconds = 0;
};
// The machine's local offset (TZ) at `instant`.
LocalNow local_now(TimePoint instant);

// The slot key when the job is due at this moment, nothing otherwise.
std::optional<std::string> compute_due_slot(const ScheduleJob& job, const LocalNow& local, TimePoint utc);

// The number of the interval bucket after the one holding `utc`: an interval job given it as its
// `min_bucket` first fires at the next bucket boundary, never at once.
int64_t next_interval_bucket(uint64_t minutes, TimePoint utc);

// Trims id and title, holds max_runs_per_day in 1..48 (0 means 6), clamps the trigger.
void normalize_job(ScheduleJob& job);

// "job-" and six lowercase hex digits from the system's random source ("job-0001" without one).
std::string new_job_id();

// Readers: snake_case names and their camelCase aliases, duplicates under either name refused,
// integers range-checked, a failure anywhere failing the whole read. Positions are included
// when the tree came from text.
Result<ScheduleTrigger> read_trigger(const jsonio::Node& node);
Result<ScheduleJobKind> read_kind(const jsonio::Node& node);
Result<ScheduleJob> read_job(const jsonio::Node& node);
Result<AutonomyConfig> read_config_text(std::string_view text);

// Writers in the declared key order; every field written, absent values as null.
nlohmann::ordered_json trigger_json(const ScheduleTrigger& trigger);
nlohmann::ordered_json kind_json(const ScheduleJobKind& kind);
nlohmann::ordered_json job_json(const ScheduleJob& job);
nlohmann::ordered_json config_json(const AutonomyConfig& config);

}  // namespace tolva::autonomy
