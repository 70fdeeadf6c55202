// The warm provider pool: one per application, shared by reference. It owns the slots of the warm
// agent daemons, one per daemon key "{persona directory}::{engine}", and stops them when a
// persona's engine or keys change, when the user switches persona and when the application quits.
// The daemons themselves are built by the agents library and kept here behind DaemonProcess, so
// this pool knows how to release a daemon but not how to talk to one. Turning engine names into
// providers over the pool (provider_for, resilient_provider_for) belongs to the library that
// resolves engines, which sees both this pool and the agents.
//
// Threads: every member is safe from any thread. The map lock is held only for a lookup, an
// insert or a removal, never while a process is started, stopped or spoken to, and it is released
// before a slot lock is taken. A slot lock is held for a whole warm turn. Eviction never waits for
// a turn: a daemon busy with one is stopped by that turn as it ends. A slot's kill switch has a
// lock of its own, so quitting can end a daemon whose turn holds the slot lock, and a stuck agent
// never holds up quitting, switching persona or saving a key.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolva::providers {

// A running warm daemon. Destroying it kills its process group and reaps the process.
class DaemonProcess {
 public:
  virtual ~DaemonProcess() = default;
};

// Lets the pool kill a daemon's process group from outside the slot lock. The daemon arms it
// with its process group as soon as the process has started and disarms it before the process is
// reaped, so a signal can never reach a group id that has since been reused. Once tripped it
// stays tripped: the slot has been evicted and must not get a new daemon.
class DaemonKillSwitch {
 public:
  // False when the switch has been tripped already; the caller then releases its process.
  bool arm(pid_t group);
  void disarm();
  // Marks the slot stopped and sends SIGKILL to the armed group, if any.
  void trip();
  bool tripped() const;

 private:
  mutable std::mutex mutex_;
  pid_t group_ = 0;
  bool tripped_ = false;
};

// One daemon key's place in the pool. The map holds one reference; a running turn holds another,
// so a slot evicted from the map stays valid for the turn that is using it.
struct DaemonSlot {
  std::mutex lock;                        // held for a whole warm turn
  std::unique_ptr<DaemonProcess> daemon;  // guarded by `lock`; empty: no process
  const std::shared_ptr<DaemonKillSwitch> kill_switch = std::make_shared<DaemonKillSwitch>();
};
using SharedDaemonSlot = std::shared_ptr<DaemonSlot>;

// False only when TOLVA_WARM_DAEMON is set to exactly "0".
bool warm_daemon_enabled();

class WarmProviderPool {
 public:
  WarmProviderPool() = default;
  ~WarmProviderPool();  // shutdown_all()
  WarmProviderPool(const WarmProviderPool&) = delete;
  WarmProviderPool& operator=(const WarmProviderPool&) = delete;

  // "{persona directory}::{engine}": the directory as displayed text, the engine unchanged.
  static std::string daemon_key(const std::filesystem::path& persona_dir, std::string_view engine);

  // The slot of the key, created empty the first time the key is asked for.
  SharedDaemonSlot slot_for(const std::string& key);

  // Stops the daemons of one persona directory (every key that begins with "{dir}::") and
  // removes their entries. A daemon busy with a turn answers that turn to its end and is stopped
  // as the turn lets go of its slot; the call does not wait for it. The next turn of any of
  // these keys starts a new daemon.
  void evict_persona(const std::filesystem::path& persona_dir);
  // Stops every daemon and leaves the map empty. A daemon busy with a turn is killed at once; the
  // call then waits for that turn to let go of its slot, which it does as soon as it sees its
  // agent gone. Agent turns that took quit_token() before the call, in the pool or outside it
  // (the one-process-per-turn agents), are ended too.
  void shutdown_all();

  // The token that the next shutdown_all() asks to stop. Each call hands out the current one, so
  // turns started after a shutdown run as usual.
  std::stop_token quit_token() const;

  // The keys currently in the map, in no particular order.
  std::vector<std::string> keys() const;

 private:
  // What becomes of a daemon whose turn holds its slot: it finishes the turn, or it is killed.
  enum class BusyTurns { kFinish, kEnd };
  void stop(std::vector<SharedDaemonSlot> slots, BusyTurns busy);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, SharedDaemonSlot> daemons_;
  std::stop_source quitting_;  // guarded by mutex_; replaced by each shutdown_all()
};

}  // namespace tolva::providers
