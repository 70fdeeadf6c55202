// The watchdog sleeps on the gate's condition variable until the nearer of the idle and overall
// deadlines, or until a pause begins or ends, and re-checks. The child's group stays valid for
// kill(-pgid) while its leader is unreaped; the owner stops the watchdog before reaping, so a
// signal can never reach a process group that has since been reused.
#include "agents/turn_limits.h"

#include <signal.h>
#include <sys/wait.h>

#include <system_error>

namespace tolva::agents {

IdleGate::IdleGate() : last_(SteadyClock::now()) {}

void IdleGate::touch() {
  std::lock_guard lock(mutex_);
  last_ = SteadyClock::now();
}

IdleGate::Pause::Pause(IdleGate* gate) : gate_(gate) {
  if (!gate_) return;
  std::lock_guard lock(gate_->mutex_);
  ++gate_->paused_;
  gate_->changed_.notify_all();
}

IdleGate::Pause::Pause(Pause&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }

IdleGate::Pause::~Pause() {
  if (gate_) gate_->end_pause();
}

void IdleGate::end_pause() {
  std::lock_guard lock(mutex_);
  --paused_;
  last_ = SteadyClock::now();
  changed_.notify_all();
}

TurnWatchdog::TurnWatchdog(pid_t pgid, const RunLimits& limits, std::shared_ptr<IdleGate> gate)
    : pgid_(pgid), limits_(limits), gate_(std::move(gate)),
      deadline_(SteadyClock::now() + limits.total) {}

Result<std::unique_ptr<TurnWatchdog>> TurnWatchdog::start(pid_t pgid, const RunLimits& limits,
                                                          std::shared_ptr<IdleGate> gate) {
  if (!gate) gate = std::make_shared<IdleGate>();
  gate->touch();
  std::unique_ptr<TurnWatchdog> dog(new TurnWatchdog(pgid, limits, std::move(gate)));
  try {
    TurnWatchdog* self = dog.get();
    dog->thread_ = std::jthread([self](std::stop_token stop) { self->watch(stop); });
  } catch (const std::system_error&) {
    return fail("failed to spawn thread");
  }
  return dog;
}

TurnWatchdog::~TurnWatchdog() { stop_before_reap(); }

void TurnWatchdog::stop_before_reap() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  {
    std::lock_guard lock(gate_->mutex_);
    gate_->changed_.notify_all();
  }
  thread_.join();
}

std::optional<LimitHit> TurnWatchdog::hit() const {
  int h = hit_.load();
  if (h < 0) return std::nullopt;
  return static_cast<LimitHit>(h);
}

void TurnWatchdog::watch(std::stop_token stop) {
  IdleGate& gate = *gate_;
  // Registered before the lock is taken: the callback takes it, and runs at once when the stop
  // was asked for already.
  std::stop_callback wake_on_stop(limits_.stop, [&gate] {
    std::lock_guard woken(gate.mutex_);
    gate.changed_.notify_all();
  });
  std::unique_lock lock(gate.mutex_);
  std::optional<LimitHit> hit;
  while (!stop.stop_requested()) {
    if (limits_.stop.stop_requested()) {
      hit = LimitHit::Stopped;
      break;
    }
    auto now = SteadyClock::now();
    if (now >= deadline_) {
      hit = LimitHit::Total;
      break;
    }
    auto wake = deadline_;
    if (gate.paused_ == 0) {
      auto idle_end = gate.last_ + limits_.idle;
      if (now >= idle_end) {
        hit = LimitHit::Idle;
        break;
      }
      if (idle_end < wake) wake = idle_end;
    }
    gate.changed_.wait_until(lock, wake);
  }
  if (!hit) return;
  hit_.store(static_cast<int>(*hit));
  ::kill(-pgid_, SIGTERM);
  // The grace period ends early when the owner stops the watchdog (it is about to reap).
  auto until = SteadyClock::now() + limits_.kill_grace;
  while (!stop.stop_requested() && SteadyClock::now() < until) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pgid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pgid_) {
      break;  // the leader has ended; the rest of the group still gets the SIGKILL below
    }
    gate.changed_.wait_for(lock, Millis(20));
  }
  ::kill(-pgid_, SIGKILL);
  fired_.request_stop();
}

std::string limit_error(const std::string& program, LimitHit hit, const RunLimits& limits) {
  if (hit == LimitHit::Stopped) return program + " остановлен: программа закрывается";
  Millis span = hit == LimitHit::Idle ? limits.idle : limits.total;
  long long seconds = (span.count() + 999) / 1000;
  if (hit == LimitHit::Idle) {
    return program + " молчит дольше " + std::to_string(seconds) + " с: процесс остановлен";
  }
  return program + " не уложился в " + std::to_string(seconds) + " с: процесс остановлен";
}

}  // namespace tolva::agents
