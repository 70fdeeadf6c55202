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

}  // namespace

size_t ScoreTable::slot_of(int64_t id) const {
  const size_t mask = used_.size() - 1;
  size_t slot = spread(id, used_.size());
  while (used_[slot] && ids_[slot] != id) slot = (slot + 1) & mask;
  return slot;
}

void ScoreTable::rehash(size_t capacity) {
  std::vector<int64_t> ids(capacity);
  std::vector<float> scores(capacity);
  std::vector<uint8_t> used(capacity);
  ids.swap(ids_);
  scores.swap(scores_);
  used.swap(used_);
  for (size_t slot = 0; slot < used.size(); ++slot) {
    if (!used[slot]) continue;
    const size_t to = slot_of(ids[slot]);
    used_[to] = 1;
    ids_[to] = ids[slot];
    scores_[to] = scores[slot];
  }
}

void ScoreTable::reserve(size_t count) {
  // At most half full, so probes stay short.
  const size_t capacity = std::bit_ceil(std::max<size_t>(16, 2 * count));
  if (capacity > used_.size()) rehash(capacity);
}

void ScoreTable::raise(int64_t id, float score) {
  if (2 * (size_ + 1) > used_.size()) reserve(size_ + 1);
  const size_t slot = slot_of(id);
  if (!used_[slot]) {
    used_[slot] = 1;
    ids_[slot] = id;
    scores_[slot] = 0.0f;
    ++size_;
  }
  if (score > scores_[slot]) scores_[slot] = score;
}

const float* ScoreTable::find(int64_t id) const {
  if (used_.empty()) return nullptr;
  const size_t slot = slot_of(id);
  return used_[slot] ? &scores_[slot] : nullptr;
}

}  // namespace tolva::vemora::vec
