// Time limits of one agent turn. An agent that stops writing is ended after the idle limit; a
// turn that runs past the overall limit, or whose stop token is asked to stop (the program
// quitting), is ended whatever the agent does. Time spent waiting for the user (an open
// permission request, a line handler that asks the user) does not count as idle: whoever waits
// holds an IdleGate::Pause for as long as it waits.
//
// TurnWatchdog runs one thread per turn that signals the child's process group when a limit
// passes. It may signal only while the child has not been reaped, so the owner calls
// stop_before_reap() before any wait, kill or destruction of the Child that reaps it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "common/result.h"

namespace tolva::agents {

using Millis = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

struct RunLimits {
  Millis idle{10 * 60 * 1000};      // no output for this long ends the agent
  Millis total{60 * 60 * 1000};     // the whole turn
  Millis kill_grace{2000};          // SIGTERM, then SIGKILL after this
  std::stop_token stop;             // a stop request ends the agent at once
};

// Shared between the turn's reader, the permission bridge and the watchdog. Thread-safe.
class IdleGate {
 public:
  IdleGate();

  // Output arrived: the idle time counts from now.
  void touch();

  class Pause {
   public:
    explicit Pause(IdleGate* gate);
    Pause(Pause&& other) noexcept;
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;
    Pause& operator=(Pause&&) = delete;
    ~Pause();  // the idle time counts afresh from here

   private:
    IdleGate* gate_;
  };
  Pause pause() { return Pause(this); }

 private:
  friend class TurnWatchdog;
  void end_pause();

  std::mutex mutex_;
  std::condition_variable changed_;
  int paused_ = 0;
  SteadyClock::time_point last_;
};

enum class LimitHit { Idle, Total, Stopped };

class TurnWatchdog {
 public:
  // Starts watching the process group `pgid`. Fails only when no thread can be started.
  static Result<std::unique_ptr<TurnWatchdog>> start(pid_t pgid, const RunLimits& limits,
                                                     std::shared_ptr<IdleGate> gate);
  ~TurnWatchdog();  // stop_before_reap()
  TurnWatchdog(const TurnWatchdog&) = delete;
  TurnWatchdog& operator=(const TurnWatchdog&) = delete;

  // Stops the thread; afterwards nothing is signalled. Idempotent.
  void stop_before_reap();
  // Which limit ended the child, if one did.
  std::optional<LimitHit> hit() const;
  // Requested once a limit has ended the child's group; for Child::end_reads_on, so the turn's
  // reads end even when a process that left the group holds the agent's output open.
  std::stop_token fired() const { return fired_.get_token(); }

 private:
  TurnWatchdog(pid_t pgid, const RunLimits& limits, std::shared_ptr<IdleGate> gate);
  void watch(std::stop_token stop);

  pid_t pgid_;
  RunLimits limits_;
  std::shared_ptr<IdleGate> gate_;
  SteadyClock::time_point deadline_;
  std::atomic<int> hit_{-1};
  std::stop_source fired_;
  std::jthread thread_;
};

// "{program} молчит дольше {N} с: процесс остановлен",
// "{program} не уложился в {N} с: процесс остановлен" (N rounded up to whole seconds) and
// "{program} остановлен: программа закрывается".
std::string limit_error(const std::string& program, LimitHit hit, const RunLimits& limits);

}  // namespace tolva::agents
