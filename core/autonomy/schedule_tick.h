// One tick of the scheduler over the jobs of a persona: which jobs are due, each due slot claimed
// once in the run ledger, the quota asked for background work, the job run through the caller's
// executor, and the outcome written into the ledger and, at the tick's end, into the jobs' run
// fields. Those fields are merged into `autonomy.json` in one locked cycle that re-reads the file,
// so no lock is held while a job runs and an edit saved meanwhile is kept. Runs on the caller's
// thread (the scheduler's, or a run-now worker); ticks may overlap, and the ledger's unique key
// keeps a slot from running twice.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "autonomy/due_slot.h"
#include "autonomy/schedule.h"
#include "common/clock.h"
#include "common/result.h"

namespace tolva::autonomy {

namespace fs = std::filesystem;

// Runs one job: given the job, the prompt the tick built and the model route the quota gave,
// answers the result text or an error text.
using ScheduleExecutor =
    std::function<Result<std::string>(const ScheduleJob& job, const std::string& prompt, const std::string& route)>;

// What a tick reports for each job it ran or skipped for the quota, in job order.
struct ExecutedScheduleNotice {
  std::string job_id;
  std::string title;
  std::string status;  // "ok", "error" or "skipped_quota"
  std::string summary;
  bool delivered_tg = false;
};

inline constexpr uint32_t kAutoPauseFailures = 3;

// The executor's answers for a run it could not start now; the tick then puts the run off to a
// later tick (see tick_schedules_at).
inline constexpr std::string_view kMainDialogueBusy = "основной диалог занят — отложено до следующего тика";
inline constexpr std::string_view kPersonaChanged = "персона сменилась — отложено до следующего тика";
inline constexpr size_t kSummaryChars = 1200;

// The jobs due at this moment, run in stored order; `forced` names a job that runs now, in a slot
// of its own and above its daily cap, whatever its switch and trigger say. Fails with the
// ledger's opening error, the quota's error (after saving the run fields gathered so far) or the
// configuration's save error. `clock` stamps the end of each run and dates the quota. Once `stop`
// is asked (the program quits), no further job is started: their slots stay free for the next
// start, and the run fields of the jobs that ran are saved. A run that fails once `stop` is asked
// was cut by the quit and is left as a stopped program leaves it: its row "running" (the next
// start marks it interrupted), no error counted, no run field, journal entry or notice. The
// executor's runs are to end at the same token. A due run the executor answers with
// kMainDialogueBusy or kPersonaChanged never started: its row is taken back, also once `stop` is
// asked, so its slot stays free for a later tick, and nothing else is recorded of it; the forced
// run is recorded as an error, as no later tick runs it.
Result<std::vector<ExecutedScheduleNotice>> tick_schedules_at(const fs::path& root, const fs::path& dir,
                                                             std::string_view persona, const LocalNow& local,
                                                             TimePoint utc, std::optional<std::string_view> forced,
                                                             const ScheduleExecutor& executor,
                                                             const Clock& clock = system_clock(),
                                                             std::stop_token stop = {});

}  // namespace tolva::autonomy
