// Commands that exist in the command driver alone, to drive the shell's machinery from tests:
//   tolva_test_block {gate}       task: blocks a pool worker until the gate opens; answers the gate
//   tolva_test_release {gate}     main: opens the gate (now and for later blockers); answers the
//                                 number of blocked calls it released
//   tolva_test_turn {on, window?} main: sets the turn-in-flight flag as a turn beside the window
//                                 does, or with window as the window's own turn; on false clears
//                                 it; answers null
//   tolva_test_permission {id, timeoutMs}
//                                 task: opens a permission prompt on the page's channel and
//                                 answers {allowed, reason}
// The gates are shared by every call; open_all() opens them all (the driver's end of input).
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/dispatcher.h"

namespace tolva::testing {

class TestGates {
 public:
  // Waits until the gate is open.
  void block(const std::string& gate);
  // Opens the gate; the number of calls that were waiting on it.
  size_t release(const std::string& gate);
  void open_all();
  size_t waiting(const std::string& gate) const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, size_t> waiting_;
  std::map<std::string, bool> open_;
  bool all_open_ = false;
};

void bind_test_commands(shell::CommandTable& table, std::shared_ptr<TestGates> gates);

}  // namespace tolva::testing
