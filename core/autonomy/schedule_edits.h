// The owner's edits of the schedule: add or replace a job, switch a job on or off, delete a job.
// Each is one locked cycle of the configuration store and answers with the fresh status. The
// clock decides the first interval bucket of a job that is saved or switched on. Safe from any
// thread and beside the scheduler.
#pragma once

#include <filesystem>
#include <string_view>

#include "autonomy/schedule.h"
#include "autonomy/status.h"
#include "common/clock.h"
#include "common/result.h"

namespace tolva::autonomy {

// A job with a blank id is new and gets a fresh id, one that no stored job has.
Result<AutonomyStatus> upsert_schedule(const std::filesystem::path& dir, ScheduleJob job,
                                       const Clock& clock = system_clock(), const RandomHexSource& random = {});
Result<AutonomyStatus> toggle_schedule(const std::filesystem::path& dir, std::string_view id, bool enabled,
                                       const Clock& clock = system_clock());
Result<AutonomyStatus> delete_schedule(const std::filesystem::path& dir, std::string_view id);

}  // namespace tolva::autonomy
