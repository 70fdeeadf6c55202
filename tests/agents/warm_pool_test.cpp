// The pool's map of daemon slots without agents: which keys an eviction takes, that a removed
// daemon is released and its switch tripped, and that keys of other folders are left alone.
#include <gtest/gtest.h>

#include <algorithm>

#include "providers/warm_pool.h"

namespace tolva::providers {
namespace {

class CountedDaemon final : public DaemonProcess {
 public:
  explicit CountedDaemon(int* released) : released_(released) {}
  ~CountedDaemon() override { ++*released_; }

 private:
  int* released_;
};

std::vector<std::string> sorted(std::vector<std::string> keys) {
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(WarmPool, EvictsTheKeysOfOneFolderAndShutsDownTheRest) {
  WarmProviderPool pool;
  EXPECT_EQ(WarmProviderPool::daemon_key("/a/p", "codex:m"), "/a/p::codex:m");
  int released = 0;
  std::vector<SharedDaemonSlot> slots;
  for (const char* key : {"/a/p::claude", "/a/p::codex:m", "/a/pp::claude", "/b::codex"}) {
    slots.push_back(pool.slot_for(key));
    slots.back()->daemon = std::make_unique<CountedDaemon>(&released);
  }
  EXPECT_EQ(pool.slot_for("/a/p::claude"), slots[0]);  // the same slot for the same key

  pool.evict_persona("/a/p");
  EXPECT_EQ(sorted(pool.keys()), (std::vector<std::string>{"/a/pp::claude", "/b::codex"}));
  EXPECT_EQ(released, 2);
  EXPECT_TRUE(slots[0]->kill_switch->tripped());
  EXPECT_FALSE(slots[0]->daemon);
  EXPECT_FALSE(slots[2]->kill_switch->tripped());
  EXPECT_TRUE(slots[2]->daemon);
  EXPECT_FALSE(slots[0]->kill_switch->arm(1)) << "an evicted slot takes no new daemon";

  // A key asked for again after eviction gets a fresh slot.
  EXPECT_NE(pool.slot_for("/a/p::claude"), slots[0]);
  pool.shutdown_all();
  EXPECT_TRUE(pool.keys().empty());
  EXPECT_EQ(released, 4);
  EXPECT_TRUE(slots[3]->kill_switch->tripped());
}

}  // namespace
}  // namespace tolva::providers
