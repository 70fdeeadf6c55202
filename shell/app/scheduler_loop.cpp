// The scheduler's passes and its thread.
#include "app/scheduler_loop.h"

#include "app/autonomy_events.h"
#include "app/key_scope.h"
#include "autonomy/config_store.h"
#include "autonomy/run_ledger.h"
#include "autonomy/schedule_tick.h"

namespace tolva::shell {

namespace {

bool any_enabled(const autonomy::AutonomyConfig& config) {
  for (const autonomy::ScheduleJob& job : config.schedules) {
    if (job.enabled) return true;
  }
  return false;
}

}  // namespace

std::chrono::milliseconds run_scheduler_pass(const ShellState& state, const EventSink& emit,
                                             const SchedulerTimings& timings, const Clock& clock,
                                             std::stop_token stop, std::stop_token quit) {
  // Read once and used for the whole pass, so one tick stays with one persona even if the window
  // switches meanwhile; the check before the events compares this value with the current one.
  const fs::path dir = state.persona_dir->get();
  const PersonaScope scope = persona_root_and_id(dir);
  if (!any_enabled(autonomy::load_config(dir))) return timings.idle_wait;
  const TimePoint now = clock.now();
  // A copy, because the loop hands the same timings to each pass and the stop token belongs to
  // this run only.
  ExecutorLimits limits = timings.executor;
  limits.stop = std::move(quit);
  auto notices = autonomy::tick_schedules_at(scope.root, dir, scope.id, autonomy::local_now(now), now, std::nullopt,
                                             schedule_executor_for(scope.root, dir, scope.id, state, limits, clock),
                                             clock, std::move(stop));
  if (notices && !notices->empty() && window_shows(*state.persona_dir, dir)) emit_run_events(dir, *notices, emit, clock);
  return timings.active_wait;
}

// The order of the members matters here: the thread may run before the constructor ends, so what
// run() reads is set first, and the quit link comes last because it needs the thread's stop
// source. The body reads state_, as the parameter has been moved from.
SchedulerLoop::SchedulerLoop(ShellState state, EventSink emit, SchedulerTimings timings, const Clock& clock)
    : state_(std::move(state)), emit_(std::move(emit)), timings_(timings), clock_(clock),
      thread_([this](const std::stop_token& stop) { run(stop); }),
      quit_link_(*state_.provider_pool, thread_.get_stop_source(), state_.scheduler_wake, quit_) {}

void SchedulerLoop::stop() {
  // After the first stop the thread is joined and no longer joinable, so a second call, such as
  // the destructor's, returns here.
  if (!thread_.joinable()) return;
  thread_.request_stop();
  // The wait in run() does not watch the stop token. Without this wake a stop could go unnoticed
  // until the wait ran out, 60 seconds by default when idle.
  notify_wake(*state_.scheduler_wake);
  thread_.join();
}

void SchedulerLoop::run(const std::stop_token& stop) {
  // Runs still "running" were cut off by the end of an earlier process; their slots stay used.
  autonomy::mark_interrupted_runs(state_.persona_dir->get(), clock_);
  WakeSignal& wake = *state_.scheduler_wake;
  while (!stop.stop_requested()) {
    uint64_t seen = 0;
    {
      std::lock_guard lock(wake.mutex);
      // Taken before the pass. With 4 seen here and an edit raising the count to 5 during the
      // pass, the wait below finds 5 != 4 and returns at once.
      seen = wake.count;
    }
    const std::chrono::milliseconds wait = run_scheduler_pass(state_, emit_, timings_, clock_, stop, quit_.get_token());
    // A wake raised during the pass (an edit while a job ran) starts the next pass at once.
    std::unique_lock lock(wake.mutex);
    wake.changed.wait_for(lock, wait, [&] { return stop.stop_requested() || wake.count != seen; });
  }
}

}  // namespace tolva::shell
