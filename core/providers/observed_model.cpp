/*
 * Trims and checks a model id before taking the slot's lock, then stores it only into an empty
 * slot; syncing passes a copied id through the same steps.
 */
#include "providers/observed_model.h"

#include "common/unicode.h"

namespace tolva::providers {

void record_observed_model(ObservedModelSlot& slot, std::optional<std::string_view> model) {
  if (!model) return;
  std::string_view trimmed = uni::trim(*model);
  if (trimmed.empty()) return;
  std::lock_guard lock(slot.mutex_);
  if (!slot.value_) slot.value_ = std::string(trimmed);
}

void sync_observed_model(const ObservedModelSlot& source, ObservedModelSlot& target) {
  if (auto value = source.get()) record_observed_model(target, *value);
}

}  // namespace tolva::providers
