// ShellState construction and its small shared operations.
#include "app/shell_state.h"

#include <cstdlib>
#include <limits>

#include "app/key_presence.h"
#include "app/key_scope.h"
#include "common/unicode.h"
#include "telegram/resolve_action.h"

namespace tolva::shell {

namespace {
// A variable's trimmed value; empty when unset or not valid UTF-8 (the voice and the speech mode
// go to the page as JSON text, which such bytes would make unwritable).
std::string env_trimmed(const char* name) {
  const char* value = std::getenv(name);
  // The null test must come first, since the validity check reads the string. The result is a
  // copy, because the memory getenv points to belongs to the environment and can change with it.
  if (value == nullptr || !utf8::is_valid(value)) return std::string();
  return std::string(uni::trim(value));
}
}  // namespace

// Compares the paths as written, without asking the file system, so two spellings of one folder
// count as different. The answer is a snapshot: the window may switch right after get releases its
// lock.
bool window_shows(const Guarded<fs::path>& window_persona, const fs::path& dir) { return window_persona.get() == dir; }

// The count changes under the mutex, so a waiter that compares it under the same mutex cannot miss
// a wake falling between its check and its wait. Notifying after the unlock spares the woken
// threads from blocking on a lock still held here.
void notify_wake(WakeSignal& signal) {
  {
    std::lock_guard lock(signal.mutex);
    if (signal.count != std::numeric_limits<uint64_t>::max()) ++signal.count;
  }
  signal.changed.notify_all();
}

ShellStateInit shell_state_init_from_env(fs::path persona_dir) {
  ShellStateInit init;
  init.persona_dir = std::move(persona_dir);
  const char* brief = std::getenv("TOLVA_BRIEF");
  // Compared untrimmed, unlike the other two variables: "1 " or "true" leaves brief off.
  init.brief = brief != nullptr && std::string_view(brief) == "1";
  if (std::string voice = env_trimmed("TOLVA_VOICE"); !voice.empty()) init.voice = voice;
  // Only the two exact values count; anything else is detected from the speech key of the data
  // root (or OPENAI_API_KEY).
  if (std::string mode = env_trimmed("TOLVA_STT_MODE"); mode == "local" || mode == "openai") {
    init.stt_mode = mode;
  } else {
    // Reads the folder from init, because the parameter was moved from above. Just the key's
    // presence matters here; its value is not kept.
    init.stt_mode = resolve_openai_key(data_root_of(init.persona_dir)) ? "openai" : "local";
  }
  return init;
}

// Allocates each handle, so users may dereference members without a null test. A copy of the state
// shares the same objects. Mode starts as "chat" and tts as off whatever the environment says.
ShellState make_shell_state(const ShellStateInit& init) {
  ShellState state;
  state.session = std::make_shared<SessionSlot>();
  state.session_busy = std::make_shared<BusySignal>();
  state.turn_in_flight = std::make_shared<std::atomic<bool>>(false);
  state.window_turn = std::make_shared<std::atomic<bool>>(false);
  state.persona_dir = std::make_shared<Guarded<fs::path>>(init.persona_dir);
  state.mode = std::make_shared<Guarded<std::string>>("chat");
  state.brief = std::make_shared<std::atomic<bool>>(init.brief);
  state.tts = std::make_shared<std::atomic<bool>>(false);
  state.voice = std::make_shared<Guarded<std::string>>(init.voice);
  state.stt_mode = std::make_shared<Guarded<std::string>>(init.stt_mode);
  state.recording = std::make_shared<RecordingSlot>();
  state.pending_permissions = std::make_shared<PendingPermissions>();
  state.provider_pool = std::make_shared<providers::WarmProviderPool>();
  state.telegram_wake = std::make_shared<WakeSignal>();
  // Needs the complete type from telegram/resolve_action.h; the state's header merely declares it.
  state.telegram_claims = std::make_shared<telegram::PendingClaims>();
  state.scheduler_wake = std::make_shared<WakeSignal>();
  state.tray_present = std::make_shared<std::atomic<bool>>(false);
  state.turn_threads = std::make_shared<BackgroundThreads>();
  state.companion_threads = std::make_shared<BackgroundThreads>();
  state.audit_steps = std::make_shared<AuditSync>();
  return state;
}

bool begin_window_turn(const ShellState& state) {
  bool idle = false;
  // Test and set are one atomic step, so of two threads starting a turn together exactly one gets
  // true. The loser changes nothing in the state.
  if (!state.turn_in_flight->compare_exchange_strong(idle, true)) return false;
  state.window_turn->store(true);
  return true;
}

// Call this only after begin_window_turn returned true; otherwise it would clear the flag under
// another turn that holds it.
void end_window_turn(const ShellState& state) {
  state.window_turn->store(false);
  state.turn_in_flight->store(false);
}

Result<SessionLease> take_session(const ShellState& state, std::chrono::nanoseconds timeout) {
  return take_session_wait_inner(state.session, state.session_busy, timeout);
}

}  // namespace tolva::shell
