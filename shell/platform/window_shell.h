// The window shell seen from the program's logic: the one event channel to the page, the
// windows addressed by label, and the request to end the application. The GTK/WebKit window
// and the headless backend of the tests implement it. emit may be called from any thread and
// never fails the caller; the window operations are called from the thread that runs the
// window's event loop (the command thread of the headless backend).
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace tolva::shell {

// The channel of every event the program pushes to the page. The page listens on the same
// literal ("tolva-event" in shell/ui/src/); the two must stay equal.
inline constexpr std::string_view kEventChannel = "tolva-event";

// The label of the application's one window.
inline constexpr std::string_view kMainWindow = "main";

// A window's inner size in physical pixels.
struct WindowSize {
  double width = 0;
  double height = 0;
};

class WindowShell {
 public:
  virtual ~WindowShell() = default;

  // Delivers one event to the page (window.__tolvaEmit(channel, payload) in the web view).
  // An event that cannot be delivered is lost without notice.
  virtual void emit(std::string_view channel, const nlohmann::ordered_json& payload) = 0;

  virtual bool has_window(std::string_view label) const = 0;
  virtual Status show_window(std::string_view label) = 0;
  virtual Status hide_window(std::string_view label) = 0;
  virtual Status focus_window(std::string_view label) = 0;
  virtual Status minimize_window(std::string_view label) = 0;
  virtual Status unminimize_window(std::string_view label) = 0;

  // The inner size in physical pixels and the factor from logical to physical pixels.
  virtual Result<WindowSize> inner_size(std::string_view label) const = 0;
  virtual Result<double> scale_factor(std::string_view label) const = 0;
  // Sets the inner size in logical pixels (the minimum size still holds).
  virtual Status set_inner_size(std::string_view label, double width, double height) = 0;
  // Sets the zoom of the window's web view (1.0 is the page's own size).
  virtual Status set_zoom(std::string_view label, double zoom) = 0;

  // Asks the event loop to end with this exit code; the exit event follows.
  virtual void request_exit(int code) = 0;
};

// emit on kEventChannel.
inline void emit_event(WindowShell& window, const nlohmann::ordered_json& payload) {
  window.emit(kEventChannel, payload);
}

}  // namespace tolva::shell
