// Score table of the vector lanes.
#include "vemora/vec/score_table.h"

#include <algorithm>
#include <bit>

namespace tolva::vemora::vec {

namespace {

// Fibonacci hashing (the top bits of the product): node ids are mostly consecutive, which this
// spreads over the table. `capacity` is a power of two of at least 16.
size_t spread(int64_t id, size_t capacity) {
  const int shift = 64 - std::countr_zero(capacity);
  return static_cast<size_t>((static_cast<uint64_t>(id) * 0x9E3779B97F4A7C15ULL) >> shift);
}

void raise_to(float& entry, float score) {
  if (score > entry) entry = score;
}

}  // namespace

size_t ScoreTable::shard_of(int64_t id) {
  // Another multiplier than the slots' hash, so a shard's ids still spread over its slots.
  static_assert(std::has_single_bit(kShards));
  constexpr int shift = 64 - std::countr_zero(kShards);
  return static_cast<size_t>((static_cast<uint64_t>(id) * 0xD6E8FEB86659FD93ULL) >> shift);
}

size_t ScoreTable::size() const {
  size_t n = 0;
  for (const ScoreShard& s : shards_) n += s.size();
  return n;
}

size_t ScoreShard::slot_of(int64_t id) const {
  const size_t mask = slots_.size() - 1;
  size_t slot = spread(id, slots_.size());
  while (slots_[slot].id != kFree && slots_[slot].id != id) slot = (slot + 1) & mask;
  return slot;
}

void ScoreShard::rehash(size_t capacity) {
  std::vector<Slot> old(capacity);
  old.swap(slots_);
  for (const Slot& s : old) {
    if (s.id != kFree) slots_[slot_of(s.id)] = s;
  }
}

void ScoreShard::reserve(size_t count) {
  // At most half full, so probes stay short.
  const size_t capacity = std::bit_ceil(std::max<size_t>(16, 2 * count));
  if (capacity > slots_.size()) rehash(capacity);
}

void ScoreShard::raise(int64_t id, float score) {
  if (id == kFree) {
    raise_to(lowest_.emplace(lowest_.value_or(0.0f)), score);
    return;
  }
  if (2 * (size_ + 1) > slots_.size()) reserve(size_ + 1);
  Slot& s = slots_[slot_of(id)];
  if (s.id == kFree) {
    s = Slot{id, 0.0f};
    ++size_;
  }
  raise_to(s.score, score);
}

void ScoreShard::prefetch(int64_t id) const {
  if (!slots_.empty()) __builtin_prefetch(&slots_[spread(id, slots_.size())], 1);
}

const float* ScoreShard::find(int64_t id) const {
  if (id == kFree) return lowest_ ? &*lowest_ : nullptr;
  if (slots_.empty()) return nullptr;
  const Slot& s = slots_[slot_of(id)];
  return s.id == id ? &s.score : nullptr;
}

}  // namespace tolva::vemora::vec
