// The observed-model slot: the model id an agent reported running, shared by reference between a
// provider and the readers of its agent's output. The first non-blank id wins for the provider's
// whole life. Thread-safe; each routine holds one slot lock at a time.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::providers {

class ObservedModelSlot {
 public:
  std::optional<std::string> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  friend void record_observed_model(ObservedModelSlot&, std::optional<std::string_view>);
  mutable std::mutex mutex_;
  std::optional<std::string> value_;
};

using SharedObservedModel = std::shared_ptr<ObservedModelSlot>;

// Stores the trimmed model when it is not blank and the slot is still empty.
void record_observed_model(ObservedModelSlot& slot, std::optional<std::string_view> model);
// Copies the source's model into the target (by the rule above); the source lock is released
// before the target lock is taken, so two slots syncing into each other cannot deadlock.
void sync_observed_model(const ObservedModelSlot& source, ObservedModelSlot& target);

}  // namespace tolva::providers
