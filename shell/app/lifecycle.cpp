// Window and application lifecycle handlers.
#include "app/lifecycle.h"

#include <algorithm>

#include "autonomy/config_store.h"
#include "common/log.h"
#include "telegram/bridge_config.h"

namespace tolva::shell {

bool should_keep_alive_on_close(const fs::path& persona_dir) {
  const autonomy::AutonomyConfig config = autonomy::load_config(persona_dir);
  const bool job_enabled =
      std::ranges::any_of(config.schedules, [](const autonomy::ScheduleJob& job) { return job.enabled; });
  return (config.keep_alive_on_close && job_enabled) || telegram::load_config(persona_dir).enabled;
}

void stop_background_work(ShellState& state) {
  deny_all_pending_permissions(*state.pending_permissions);
  state.provider_pool->shutdown_all();
  stop_recording(*state.recording);
}

void close_session_for_exit(ShellState& state, std::chrono::nanoseconds wait) {
  auto lease = take_session(state, wait);
  if (!lease) {
    warn("shell", "session not closed at exit: " + lease.error());
    return;
  }
  SessionPtr session = lease->take();
  session.reset();  // closes the databases and seals the vault, while the hand-out is held
  lease->release();
}

void run_shutdown_sequence(ShellState& state, std::chrono::nanoseconds wait) {
  stop_background_work(state);
  close_session_for_exit(state, wait);
}

CloseOutcome on_close_requested(ShellState& state, WindowShell& window, std::string_view label) {
  // Only a tray icon can bring a hidden window back or quit the program. With none on the screen a
  // kept-alive run could be ended only by killing it, so the close ends it as without keep-alive.
  if (state.tray_present->load() && should_keep_alive_on_close(state.persona_dir->get())) {
    (void)window.hide_window(label);
    return CloseOutcome::hidden;
  }
  run_shutdown_sequence(state);
  return CloseOutcome::closing;
}

void on_window_destroyed(ShellState& state) { run_shutdown_sequence(state); }

void on_reopen(WindowShell& window) {
  if (!window.has_window(kMainWindow)) return;
  (void)window.show_window(kMainWindow);
  (void)window.focus_window(kMainWindow);
}

void on_exit(ShellState& state, std::chrono::nanoseconds wait) {
  state.turn_threads->join_all();  // first: a turn may still hand companion runs off
  state.companion_threads->join_all();  // their events still go to the window, their runs to the stores
  close_session_for_exit(state, wait);
}

}  // namespace tolva::shell
