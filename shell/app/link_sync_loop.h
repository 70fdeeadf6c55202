// The background link loop of the window: on its own thread it syncs the active persona with
// the hub while the persona's link is enabled, every poll interval (at least 3 s), and looks
// again every 15 s while it is not. A pass whose folder is already syncing (a command's sync) is
// skipped. The loop owns its thread; destroying it stops the waiting at once, ends the running
// sync's hub exchange (the sync stops there, as at a dropped connection) and joins.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/shell_state.h"
#include "common/clock.h"

namespace tolva::shell {

// The wait after a pass: the configured interval, never below 3 s, when the link is enabled;
// 15 s when it is missing, unreadable or off.
std::chrono::seconds link_pass_wait(const std::optional<uint64_t>& enabled_interval);

class LinkSyncLoop {
 public:
  explicit LinkSyncLoop(std::shared_ptr<Guarded<fs::path>> persona_dir, const Clock& clock = system_clock());
  LinkSyncLoop(const LinkSyncLoop&) = delete;
  LinkSyncLoop& operator=(const LinkSyncLoop&) = delete;

 private:
  void run(std::stop_token stop);

  std::shared_ptr<Guarded<fs::path>> persona_dir_;
  const Clock& clock_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;  // last: it starts once the members above exist
};

}  // namespace tolva::shell
