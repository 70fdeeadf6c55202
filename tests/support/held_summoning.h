// Holds the first summoning that starts while it is in place at its covenant copy, before the
// persona's folder is moved into place, so a test can start a second summoning of the same
// name meanwhile. Later summonings pass. Install it from the test's thread before starting
// any; it lets go and removes itself when it goes away.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "session/summon.h"

namespace tolva::testing {

class HeldFirstSummoning {
 public:
  HeldFirstSummoning() {
    copies() = 0;
    released() = false;
    session::set_covenant_copy_hook(&hold);
  }
  ~HeldFirstSummoning() {
    release();
    session::set_covenant_copy_hook(nullptr);
  }
  HeldFirstSummoning(const HeldFirstSummoning&) = delete;
  HeldFirstSummoning& operator=(const HeldFirstSummoning&) = delete;

  // Waits up to ten seconds for the first summoning to reach the hold; true once it has.
  bool wait_until_held() const {
    for (int i = 0; i < 2000 && copies() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return copies() > 0;
  }
  void release() { released() = true; }
  // How many summonings have written their covenant copy so far.
  int summonings() const { return copies(); }

 private:
  static std::atomic<int>& copies() {
    static std::atomic<int> count{0};
    return count;
  }
  static std::atomic<bool>& released() {
    static std::atomic<bool> go{false};
    return go;
  }
  static void hold(const std::filesystem::path&) {
    if (copies().fetch_add(1) > 0) return;
    while (!released()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
};

}  // namespace tolva::testing
