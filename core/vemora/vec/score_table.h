// The score table of one vector lane run: node id → the best similarity of its scanned vectors.
// An entry starts at 0.0 and is only ever raised, never by NaN. Open addressing with linear
// probing over flat arrays, sized up front for a scan, since a lane over a million vectors
// raises a million entries on the calling thread. One call's table; not shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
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
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Calls f(id, score) for every entry, in no particular order.
  template <class F>
  void for_each(F&& f) const {
    for (size_t slot = 0; slot < used_.size(); ++slot) {
      if (used_[slot]) f(ids_[slot], scores_[slot]);
    }
  }

 private:
  size_t slot_of(int64_t id) const;
  void rehash(size_t capacity);

  std::vector<int64_t> ids_;
  std::vector<float> scores_;
  std::vector<uint8_t> used_;
  size_t size_ = 0;
};

}  // namespace tolva::vemora::vec
