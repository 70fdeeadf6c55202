// The score table of one vector lane run: node id → the best similarity of its scanned vectors.
// An entry starts at 0.0 and is only ever raised, never by NaN. Open addressing with linear
// probing over one array of id/score slots, sized up front for a scan, since a lane over a
// million vectors raises a million entries on the calling thread. One call's table; not shared
// between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace tolva::vemora::vec {

class ScoreTable {
 public:
  // Room for `count` entries without growing.
  void reserve(size_t count);
  // Creates the entry at 0.0 when missing, then raises it to `score` when that is greater.
  void raise(int64_t id, float score);
  // The entry's score, or null when the id has none.
  const float* find(int64_t id) const;
  size_t size() const { return size_ + (lowest_ ? 1 : 0); }
  bool empty() const { return size() == 0; }

  // Calls f(id, score) for every entry, in no particular order.
  template <class F>
  void for_each(F&& f) const {
    for (const Slot& s : slots_) {
      if (s.id != kFree) f(s.id, s.score);
    }
    if (lowest_) f(kFree, *lowest_);
  }

 private:
  static constexpr int64_t kFree = std::numeric_limits<int64_t>::min();  // marks an empty slot
  struct Slot {
    int64_t id = kFree;
    float score = 0.0f;
  };
  size_t slot_of(int64_t id) const;
  void rehash(size_t capacity);

  std::vector<Slot> slots_;
  size_t size_ = 0;
  std::optional<float> lowest_;  // the entry of id kFree itself, which no slot can hold
};

}  // namespace tolva::vemora::vec
