// The scheduler loop: a thread of its own that runs a tick over the active persona's jobs every
// 20 seconds while a job is switched on (every 60 seconds otherwise), wakes early when the
// schedule changes or the persona switches (the scheduler wake signal), and tells the page what
// each tick ran. It keeps nothing between passes: every pass reads the persona folder and the
// configuration anew. At its start it marks the runs a stopped program left "running". Stopping
// (or destroying) the loop wakes it and waits for the job in progress to end; the pass starts no
// further job. The program's quit (the provider pool shutting down) stops the loop too and ends
// the job in progress, which the tick then leaves as a stopped program would (QuitLink).
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/quit_link.h"
#include "app/schedule_executor.h"
#include "app/shell_state.h"
#include "common/clock.h"

namespace tolva::shell {

// Sends one "tolva-event" payload; called from the loop's thread.
using EventSink = std::function<void(const nlohmann::ordered_json& payload)>;

struct SchedulerTimings {
  std::chrono::milliseconds active_wait{20'000};
  std::chrono::milliseconds idle_wait{60'000};
  ExecutorLimits executor;
};

// One pass: the tick when a job is switched on, and the events of what it ran ("autonomy",
// "quota", then one "autonomy_run" per job; none when the window has switched persona meanwhile).
// Once `stop` is asked the tick starts no further job.
// The runs end when `quit` is asked (unset: at the pool's quit); one that fails once `stop` is
// asked counts as cut by the quit. Answers how long to wait before the next pass.
std::chrono::milliseconds run_scheduler_pass(const ShellState& state, const EventSink& emit,
                                             const SchedulerTimings& timings, const Clock& clock,
                                             std::stop_token stop = {}, std::stop_token quit = {});

class SchedulerLoop {
 public:
  SchedulerLoop(ShellState state, EventSink emit, SchedulerTimings timings = {}, const Clock& clock = system_clock());
  SchedulerLoop(const SchedulerLoop&) = delete;
  SchedulerLoop& operator=(const SchedulerLoop&) = delete;
  ~SchedulerLoop() { stop(); }

  // Asks the loop to end, wakes it and waits for it. Idempotent.
  void stop();

 private:
  void run(const std::stop_token& stop);

  ShellState state_;
  EventSink emit_;
  SchedulerTimings timings_;
  const Clock& clock_;
  std::stop_source quit_;  // the runs end at it; asked by the quit, after the loop's stop
  std::jthread thread_;    // started once the members above are set
  QuitLink quit_link_;
};

}  // namespace tolva::shell
