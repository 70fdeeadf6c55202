// Window and application lifecycle: what closing the window, destroying it, reopening the
// application and its exit do to the shared state. Called on the thread of the window's event
// loop; every failure inside is ignored and nothing is reported to the user.
#pragma once

#include <chrono>

#include "app/shell_state.h"
#include "platform/window_shell.h"

namespace tolva::shell {

// Whether closing the window keeps the program running, to run jobs or to answer in Telegram:
// keepAliveOnClose (on when nothing is stored) with at least one job switched on, or the
// persona's Telegram bridge switched on.
bool should_keep_alive_on_close(const fs::path& persona_dir);

enum class CloseOutcome { hidden, closing };

// Close requested: a kept-alive window is hidden while a tray icon is shown (its menu brings the
// window back and quits); otherwise, with no icon or without keep-alive, the shutdown sequence
// runs and the close proceeds.
CloseOutcome on_close_requested(ShellState& state, WindowShell& window, std::string_view label);
void on_window_destroyed(ShellState& state);
// Reopen: shows and focuses the main window when there is one.
void on_reopen(WindowShell& window);
// Exit: waits for the window's turns and then the companion runs still going, then closes the
// session (see close_session_for_exit).
void on_exit(ShellState& state, std::chrono::nanoseconds wait = kSessionWait);

// Steps of the shutdown sequence the tray's quit item shares: every open permission prompt
// refused, the warm providers stopped, the recorder stopped and its file deleted.
void stop_background_work(ShellState& state);
// stop_background_work, then close_session_for_exit.
void run_shutdown_sequence(ShellState& state, std::chrono::nanoseconds wait = kSessionWait);
// Waits up to `wait` for a holder to bring the session back, then takes it out of the slot and
// closes it, so the persona's memory is sealed. A session still out after that is left to its
// holder (which closes it when it finds the slot taken over).
void close_session_for_exit(ShellState& state, std::chrono::nanoseconds wait);

}  // namespace tolva::shell
