// ShellState: the desktop shell's one shared state. Start-up builds it once; every command and
// background loop reaches it through its members, each a separately shared handle, so single
// members can be handed to threads and outlive the call that handed them. Each lock-guarded
// member has its own lock; a holder takes one at a time, the only nesting being session_busy
// before session (turn_guard.h). No member is replaced after construction.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "app/audit_sync.h"
#include "app/background_threads.h"
#include "app/permission_gate.h"
#include "app/recording.h"
#include "app/turn_guard.h"
#include "providers/warm_pool.h"

namespace tolva::telegram {
class PendingClaims;
}

namespace tolva::shell {

namespace fs = std::filesystem;

// A value behind its own lock; get copies it out, set replaces it.
template <class T>
class Guarded {
 public:
  explicit Guarded(T value) : value_(std::move(value)) {}
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  T value_;
};

// Wakes a background loop before its timer ends.
struct WakeSignal {
  std::mutex mutex;
  uint64_t count = 0;
  std::condition_variable changed;
};

// Increments the counter (saturating at its maximum) and wakes every waiter.
void notify_wake(WakeSignal& signal);

// Whether the window (its persona folder `window_persona`) still shows the persona in `dir`.
// Work that does not hold the main dialogue (a companion's run, a Telegram batch) lets the window
// switch persona meanwhile; it stays the persona's that asked, and its events would fill the
// conversation, schedules and settings shown for the other one.
bool window_shows(const Guarded<fs::path>& window_persona, const fs::path& dir);

struct ShellState {
  std::shared_ptr<SessionSlot> session;
  std::shared_ptr<BusySignal> session_busy;
  std::shared_ptr<std::atomic<bool>> turn_in_flight;
  // Set while the holder of turn_in_flight is the window's own turn (tolva_say) rather than a
  // turn beside the window; changed only by begin_window_turn and end_window_turn.
  std::shared_ptr<std::atomic<bool>> window_turn;
  std::shared_ptr<Guarded<fs::path>> persona_dir;
  std::shared_ptr<Guarded<std::string>> mode;
  std::shared_ptr<std::atomic<bool>> brief;
  std::shared_ptr<std::atomic<bool>> tts;
  std::shared_ptr<Guarded<std::string>> voice;
  std::shared_ptr<Guarded<std::string>> stt_mode;
  std::shared_ptr<RecordingSlot> recording;
  std::shared_ptr<PendingPermissions> pending_permissions;
  std::shared_ptr<providers::WarmProviderPool> provider_pool;
  std::shared_ptr<WakeSignal> telegram_wake;
  // The Telegram actions being carried out, shared by the bridge loop and the window's approvals.
  std::shared_ptr<telegram::PendingClaims> telegram_claims;
  std::shared_ptr<WakeSignal> scheduler_wake;
  std::shared_ptr<std::atomic<bool>> tray_present;
  // The window's turns, each on a thread of its own so that no command holding the pool's
  // workers delays one; the program's exit waits for them.
  std::shared_ptr<BackgroundThreads> turn_threads;
  // The companion runs handed off by window turns; the program's exit waits for them.
  std::shared_ptr<BackgroundThreads> companion_threads;
  // Where the page's answers to the web view audit's scripts arrive (used in audit mode only).
  std::shared_ptr<AuditSync> audit_steps;
};

// The live preferences start-up gives the state.
struct ShellStateInit {
  fs::path persona_dir;
  bool brief = false;
  std::string voice = "marin";
  std::string stt_mode = "local";
};

// From the environment: brief only when TOLVA_BRIEF is exactly "1"; TOLVA_VOICE trimmed when
// not blank, else "marin"; TOLVA_STT_MODE when its trimmed value is exactly "local" or
// "openai", else "openai" when resolve_openai_key finds a key for the persona's data root, else
// "local". Read once, before threads start.
ShellStateInit shell_state_init_from_env(fs::path persona_dir);

ShellState make_shell_state(const ShellStateInit& init);

// The window's own turn takes the turn-busy flag (false when any turn holds it) and marks it as
// its own; at its end the mark goes first, so whoever sees the mark also sees the flag held.
bool begin_window_turn(const ShellState& state);
void end_window_turn(const ShellState& state);

// Takes a lease on the session (kSessionWait) through the state's slot and busy signal.
Result<SessionLease> take_session(const ShellState& state, std::chrono::nanoseconds timeout = kSessionWait);

}  // namespace tolva::shell
