// What the tray's two menu items do, over the window shell and the shared state: bring the main
// window back, or stop everything that runs in the background and end the program. Called on
// the thread of the window's event loop.
#pragma once

#include "app/shell_state.h"
#include "platform/window_shell.h"

namespace tolva::shell {

// Show, unminimise, focus the window "main", each failure ignored; nothing without the window.
void restore_main_window(WindowShell& window);

// Every open permission prompt refused, the warm providers stopped, the recorder stopped, then
// an exit with code 0 (whose handler closes the session).
void quit_from_tray(ShellState& state, WindowShell& window);

}  // namespace tolva::shell
