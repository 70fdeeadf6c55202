// The score table of one vector lane run: node id → the best similarity of its scanned vectors.
// An entry starts at 0.0 and is only ever raised, never by NaN, so the table does not depend on
// the order of the raises. It is split into shards by a hash of the node id, each an open-addressed
// array of id/score slots: the scan's workers raise different shards at the same time, since a lane
// over a million vectors raises a million entries. One call's table; threads may touch different
// shards at once, never the same one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace tolva::vemora::vec {

// The entries of one shard (or a small table of its own): open addressing with linear probing.
class ScoreShard {
 public:
  // Room for `count` entries without growing.
  void reserve(size_t count);
  // Creates the entry at 0.0 when missing, then raises it to `score` when that is greater.
  void raise(int64_t id, float score);
  // The entry's score, or null when the id has none.
  const float* find(int64_t id) const;
  // Asks the processor to fetch the id's first slot, for a raise soon after.
  void prefetch(int64_t id) const;
  size_t size() const { return size_ + (lowest_ ? 1 : 0); }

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

class ScoreTable {
 public:
  static constexpr size_t kShards = 8;
  // The shard that holds the id's entry.
  static size_t shard_of(int64_t id);

  ScoreShard& shard(size_t k) { return shards_[k]; }
  const ScoreShard& shard(size_t k) const { return shards_[k]; }

  void raise(int64_t id, float score) { shards_[shard_of(id)].raise(id, score); }
  const float* find(int64_t id) const { return shards_[shard_of(id)].find(id); }
  void prefetch(int64_t id) const { shards_[shard_of(id)].prefetch(id); }
  size_t size() const;
  bool empty() const { return size() == 0; }

  // Calls f(id, score) for every entry, in no particular order.
  template <class F>
  void for_each(F&& f) const {
    for (const ScoreShard& s : shards_) s.for_each(f);
  }

 private:
  std::array<ScoreShard, kShards> shards_;
};

}  // namespace tolva::vemora::vec
