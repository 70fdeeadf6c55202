// The background link loop.
#include "app/link_sync_loop.h"

#include <algorithm>

#include "agent_link/bridge_sync.h"
#include "agent_link/link_config.h"

namespace tolva::shell {

namespace {

constexpr std::chrono::seconds kShortestWait{3};
constexpr std::chrono::seconds kIdleWait{15};
// Far beyond any sensible interval, and short of overflowing a deadline on the clock.
constexpr uint64_t kLongestWaitSeconds = 1'000'000'000;

}  // namespace

std::chrono::seconds link_pass_wait(const std::optional<uint64_t>& enabled_interval) {
  if (!enabled_interval) return kIdleWait;
  const auto seconds = std::chrono::seconds(static_cast<int64_t>(std::min(*enabled_interval, kLongestWaitSeconds)));
  return std::max(seconds, kShortestWait);
}

LinkSyncLoop::LinkSyncLoop(std::shared_ptr<Guarded<fs::path>> persona_dir, const Clock& clock)
    : persona_dir_(std::move(persona_dir)), clock_(clock), thread_([this](std::stop_token stop) { run(stop); }) {}

void LinkSyncLoop::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    const fs::path folder = persona_dir_->get();
    std::optional<uint64_t> interval;
    auto config = agent_link::A2aConfig::load(folder);
    if (config && *config && (*config)->enabled) {
      interval = (*config)->poll_interval_secs;
      // The result is for a command to show; the loop tries again at its next pass. The quit's
      // stop ends the hub exchange under way rather than waiting out the rest of the sync.
      (void)agent_link::A2aBridge::sync_persona_dir(folder, agent_link::WhenBusy::skip, clock_, stop);
    }
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, stop, link_pass_wait(interval), [] { return false; });
  }
}

}  // namespace tolva::shell
