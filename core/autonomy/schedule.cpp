// The clamps every stored job obeys and new job ids.
#include "autonomy/schedule.h"

#include <algorithm>

#include "common/crypto.h"
#include "common/unicode.h"

namespace tolva::autonomy {

namespace {

constexpr int kNewIdDraws = 16;

}  // namespace

void normalize_job(ScheduleJob& job) {
  job.id = std::string(uni::trim(job.id));
  job.title = std::string(uni::trim(job.title));
  if (job.max_runs_per_day == 0) job.max_runs_per_day = 6;
  job.max_runs_per_day = std::min<uint32_t>(job.max_runs_per_day, 48);
  if (auto* daily = std::get_if<DailyAt>(&job.trigger)) {
    daily->hour = std::min<uint8_t>(daily->hour, 23);
    daily->minute = std::min<uint8_t>(daily->minute, 59);
  } else if (auto* interval = std::get_if<IntervalMinutes>(&job.trigger)) {
    interval->minutes = std::max<uint64_t>(interval->minutes, 5);
  }
}

std::string new_job_id(const std::vector<ScheduleJob>& stored, const RandomHexSource& random) {
  std::string id;
  // Bounded for a source that keeps repeating itself; a working one rarely needs a second draw.
  for (int draw = 0; draw < kNewIdDraws; ++draw) {
    auto hex = random ? random() : random_hex_128();
    if (!hex) return "job-0001";
    id = "job-" + hex->substr(0, 6);
    if (std::ranges::none_of(stored, [&id](const ScheduleJob& job) { return job.id == id; })) break;
  }
  return id;
}

}  // namespace tolva::autonomy
