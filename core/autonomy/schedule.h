// Scheduled jobs: their triggers (when a job is due) and kinds (what it does), the configuration
// that holds them, the clamps every stored job obeys and new job ids. Plain values and pure
// functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/event_id.h"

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

// Trims id and title, holds max_runs_per_day in 1..48 (0 means 6), clamps the trigger.
void normalize_job(ScheduleJob& job);

// "job-" and six lowercase hex digits from the random source (the system's when none is given;
// "job-0001" when it fails). Six digits repeat now and then, and a new job under the id of a job
// in `stored` would replace it, so such a draw is drawn again.
std::string new_job_id(const std::vector<ScheduleJob>& stored = {}, const RandomHexSource& random = {});

}  // namespace tolva::autonomy
