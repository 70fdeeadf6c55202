// The lock-guarded cells a command-line provider shares with its running turns: the activity
// sink and the permission handler. A turn reads the cell at each use, so a change through the
// provider reaches a running turn at its next event. Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "providers/model_provider.h"

namespace tolva::agents {

template <class T>
class SharedCell {
 public:
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  // The previous value is released after the lock is let go.
  void set(T value) {
    {
      std::lock_guard lock(mutex_);
      std::swap(value_, value);
    }
  }
  // Calls f(value) with the lock held.
  template <class F>
  void with(F&& f) const {
    std::lock_guard lock(mutex_);
    f(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

using ActivitySlot = SharedCell<providers::ActivitySink>;
using PermissionSlot = SharedCell<providers::PermissionHandler>;
using SharedActivity = std::shared_ptr<ActivitySlot>;
using SharedPermission = std::shared_ptr<PermissionSlot>;

}  // namespace tolva::agents
