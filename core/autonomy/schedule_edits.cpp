// Upsert, toggle and delete. Upsert matches on the trimmed id, toggle and delete on the id
// exactly as given; upsert and toggle change the first job with the id, delete removes all.
#include "autonomy/schedule_edits.h"

#include <algorithm>

#include "autonomy/config_store.h"
#include "autonomy/due_slot.h"

namespace tolva::autonomy {

namespace {

std::string not_found(std::string_view id) { return "расписание «" + std::string(id) + "» не найдено"; }

Result<AutonomyStatus> fresh_status(const std::filesystem::path& dir, const Result<AutonomyConfig>& saved) {
  if (!saved) return fail(saved.error());
  return status_info(dir);
}

}  // namespace

Result<AutonomyStatus> upsert_schedule(const std::filesystem::path& dir, ScheduleJob job, const Clock& clock,
                                       const RandomHexSource& random) {
  if (auto* interval = std::get_if<IntervalMinutes>(&job.trigger)) {
    interval->minutes = std::max<uint64_t>(interval->minutes, 5);
    if (!interval->min_bucket) interval->min_bucket = next_interval_bucket(interval->minutes, clock.now());
  }
  normalize_job(job);  // a blank id is empty from here on
  if (job.title.empty()) return fail("укажите название задачи по расписанию");
  auto saved = update_config(dir, [&job, &random](AutonomyConfig& config) -> Status {
    // Drawn under the lock, against the jobs stored now, so the new job replaces none of them.
    if (job.id.empty()) job.id = new_job_id(config.schedules, random);
    auto it = std::find_if(config.schedules.begin(), config.schedules.end(),
                           [&job](const ScheduleJob& stored) { return stored.id == job.id; });
    if (it != config.schedules.end()) {
      *it = job;
    } else {
      config.schedules.push_back(job);
    }
    return ok();
  });
  return fresh_status(dir, saved);
}

Result<AutonomyStatus> toggle_schedule(const std::filesystem::path& dir, std::string_view id, bool enabled,
                                       const Clock& clock) {
  auto saved = update_config(dir, [&](AutonomyConfig& config) -> Status {
    auto it = std::find_if(config.schedules.begin(), config.schedules.end(),
                           [id](const ScheduleJob& stored) { return stored.id == id; });
    if (it == config.schedules.end()) return fail(not_found(id));
    it->enabled = enabled;
    if (enabled) {
      it->consecutive_failures = 0;
      it->paused_reason.reset();
      if (auto* interval = std::get_if<IntervalMinutes>(&it->trigger)) {
        interval->min_bucket = next_interval_bucket(interval->minutes, clock.now());
      }
    }
    return ok();
  });
  return fresh_status(dir, saved);
}

Result<AutonomyStatus> delete_schedule(const std::filesystem::path& dir, std::string_view id) {
  auto saved = update_config(dir, [id](AutonomyConfig& config) -> Status {
    const auto removed = std::erase_if(config.schedules, [id](const ScheduleJob& stored) { return stored.id == id; });
    if (removed == 0) return fail(not_found(id));
    return ok();
  });
  return fresh_status(dir, saved);
}

}  // namespace tolva::autonomy
