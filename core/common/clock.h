// The one injectable clock. Everything whose behaviour depends on the hour, the day or a time-out
// asks a Clock instead of the system, so tests can fix or move time. Implementations are
// thread-safe.
#pragma once

#include <atomic>
#include <chrono>

namespace tolva {

using TimePoint = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
};

// Wall-clock time of the system.
class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::system_clock::now(); }
};

// A clock that stands still until moved; for tests.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(TimePoint start) : now_(start.time_since_epoch().count()) {}
  TimePoint now() const override { return TimePoint(TimePoint::duration(now_.load())); }
  void set(TimePoint t) { now_.store(t.time_since_epoch().count()); }
  void advance(std::chrono::system_clock::duration d) { now_.fetch_add(d.count()); }

 private:
  std::atomic<TimePoint::duration::rep> now_;
};

// The process-wide system clock, for callers that are given no clock of their own.
const Clock& system_clock();

}  // namespace tolva
