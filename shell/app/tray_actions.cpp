// The tray's restore and quit actions.
#include "app/tray_actions.h"

#include "app/lifecycle.h"

namespace tolva::shell {

void restore_main_window(WindowShell& window) {
  // Tested first, so the three calls below run only on an existing window.
  if (!window.has_window(kMainWindow)) return;
  (void)window.show_window(kMainWindow);
  (void)window.unminimize_window(kMainWindow);
  (void)window.focus_window(kMainWindow);
}

void quit_from_tray(ShellState& state, WindowShell& window) {
  // Comes before the exit request, so open permission prompts are already refused when the exit
  // begins.
  stop_background_work(state);
  window.request_exit(0);
}

}  // namespace tolva::shell
