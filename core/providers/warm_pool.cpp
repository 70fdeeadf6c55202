// Eviction takes the entries out of the map under the map lock, lets go of it, and only then
// trips each slot's kill switch and waits for its slot lock; no path holds both locks at once.
#include "providers/warm_pool.h"

#include <signal.h>

#include <cstdlib>

namespace tolva::providers {

bool DaemonKillSwitch::arm(pid_t group) {
  std::lock_guard lock(mutex_);
  if (tripped_) return false;
  group_ = group;
  return true;
}

void DaemonKillSwitch::disarm() {
  std::lock_guard lock(mutex_);
  group_ = 0;
}

void DaemonKillSwitch::trip() {
  std::lock_guard lock(mutex_);
  tripped_ = true;
  if (group_ > 0) ::kill(-group_, SIGKILL);
}

bool DaemonKillSwitch::tripped() const {
  std::lock_guard lock(mutex_);
  return tripped_;
}

bool warm_daemon_enabled() {
  const char* value = std::getenv("TOLVA_WARM_DAEMON");
  return !(value && std::string_view(value) == "0");
}

WarmProviderPool::~WarmProviderPool() { shutdown_all(); }

std::string WarmProviderPool::daemon_key(const std::filesystem::path& persona_dir,
                                         std::string_view engine) {
  std::string key = persona_dir.string();
  key += "::";
  key += engine;
  return key;
}

SharedDaemonSlot WarmProviderPool::slot_for(const std::string& key) {
  std::lock_guard lock(mutex_);
  SharedDaemonSlot& slot = daemons_[key];
  if (!slot) slot = std::make_shared<DaemonSlot>();
  return slot;
}

void WarmProviderPool::evict_persona(const std::filesystem::path& persona_dir) {
  const std::string prefix = persona_dir.string() + "::";
  std::vector<SharedDaemonSlot> removed;
  {
    std::lock_guard lock(mutex_);
    for (auto it = daemons_.begin(); it != daemons_.end();) {
      if (std::string_view(it->first).starts_with(prefix)) {
        removed.push_back(std::move(it->second));
        it = daemons_.erase(it);
      } else {
        ++it;
      }
    }
  }
  stop(std::move(removed), BusyTurns::kFinish);
}

void WarmProviderPool::shutdown_all() {
  std::vector<SharedDaemonSlot> removed;
  std::stop_source quitting;
  {
    std::lock_guard lock(mutex_);
    for (auto& [key, slot] : daemons_) removed.push_back(std::move(slot));
    std::unordered_map<std::string, SharedDaemonSlot>().swap(daemons_);
    std::swap(quitting, quitting_);
  }
  quitting.request_stop();
  stop(std::move(removed), BusyTurns::kEnd);
}

std::stop_token WarmProviderPool::quit_token() const {
  std::lock_guard lock(mutex_);
  return quitting_.get_token();
}

std::vector<std::string> WarmProviderPool::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(daemons_.size());
  for (const auto& [key, slot] : daemons_) out.push_back(key);
  return out;
}

void WarmProviderPool::stop(std::vector<SharedDaemonSlot> slots, BusyTurns busy) {
  // An idle daemon is released the ordinary way (SIGTERM, then SIGKILL after the grace period).
  // A daemon whose turn holds the slot is either left to that turn, which holds the last
  // reference to the slot now that it is out of the map and so releases the daemon as it lets
  // go, or, when quitting, killed at once through its switch, all of them before any wait, so
  // several busy daemons die together; each turn then lets go of its slot as soon as it sees
  // its agent gone.
  std::vector<std::unique_lock<std::mutex>> locks;
  locks.reserve(slots.size());
  for (const auto& slot : slots) {
    std::unique_lock lock(slot->lock, std::try_to_lock);
    if (!lock.owns_lock() && busy == BusyTurns::kEnd) slot->kill_switch->trip();
    locks.push_back(std::move(lock));
  }
  for (size_t i = 0; i < slots.size(); ++i) {
    if (!locks[i].owns_lock()) {
      if (busy == BusyTurns::kFinish) continue;
      locks[i].lock();
    }
    slots[i]->daemon.reset();
    slots[i]->kill_switch->trip();  // nothing is armed any more: this only closes the slot
    locks[i].unlock();
  }
}

}  // namespace tolva::providers
