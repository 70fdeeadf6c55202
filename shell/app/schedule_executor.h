// The executor of scheduled jobs: a prompt job runs as a turn of the assistant in the shared
// session of the main dialogue (or, when another holder keeps it past the wait, in a session
// opened aside), under the busy flag the window's and Telegram's turns also take, with the model
// the quota allows and every permission refused; a companion job is delegated. Runs on the
// caller's thread (the scheduler's or a run-now worker) and blocks it for the whole turn; the busy
// flag and the session are given back on every way out.
#pragma once

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/shell_state.h"
#include "autonomy/schedule.h"
#include "autonomy/schedule_tick.h"
#include "common/clock.h"
#include "common/result.h"

namespace tolva::shell {

namespace fs = std::filesystem;

using autonomy::kMainDialogueBusy;
using autonomy::kPersonaChanged;

// How long a run waits for the busy flag (looking again every `busy_poll`) and for the shared
// session; tests shorten them.
struct ExecutorLimits {
  std::chrono::milliseconds busy_wait{20'000};
  std::chrono::milliseconds busy_poll{120};
  std::chrono::milliseconds session_wait{kSessionWait};
  // The run's engines (and a companion's) end when it is asked (the program's quit); unset, at
  // the pool's quit.
  std::stop_token stop;
};

// Runs one job of the persona `persona` (folder `dir`, data root `root`) with the tick's prompt
// and route. A shared session of another persona folder than `dir` fails the run with
// kPersonaChanged and stays where it was. A turn not yet begun when `limits.stop` is asked (the
// program quits) fails with kMainDialogueBusy, so the tick puts it off.
Result<std::string> execute_schedule_prompt_with_session(const fs::path& root, const fs::path& dir,
                                                         std::string_view persona, const autonomy::ScheduleJob& job,
                                                         const std::string& prompt, const std::string& route,
                                                         const ShellState& state, const ExecutorLimits& limits = {},
                                                         const Clock& clock = system_clock());

// The tick's executor, bound to the state's session, flags and provider pool.
autonomy::ScheduleExecutor schedule_executor_for(const fs::path& root, const fs::path& dir, std::string persona,
                                                 const ShellState& state, const ExecutorLimits& limits = {},
                                                 const Clock& clock = system_clock());

}  // namespace tolva::shell
