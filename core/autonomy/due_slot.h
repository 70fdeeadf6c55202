// When a scheduled job is due: `compute_due_slot` turns a job and one moment (local and UTC) into
// the key of the slot that is open, and `next_interval_bucket` gives the first bucket of an
// interval job that is saved or switched on. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "autonomy/schedule.h"
#include "common/clock.h"

namespace tolva::autonomy {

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

}  // namespace tolva::autonomy
