// The window shell seen from the program's logic: the one event channel to the page, the
// windows addressed by label, the request to end the application, and what an unattended check
// of the page needs (a script run in the page, work run on the window's thread, a snapshot). The GTK/WebKit window
// and the headless backend of the tests implement it. emit may be called from any thread and
// never fails the caller; the window operations are called from the thread that runs the
// window's event loop (the command thread of the headless backend).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace tolva::shell {

// The channel of every event the program pushes to the page. The page listens on the same
// literal ("tolva-event" in shell/ui/src/); the two must stay equal.
inline constexpr std::string_view kEventChannel = "tolva-event";

// The label of the application's one window.
inline constexpr std::string_view kMainWindow = "main";

// The scheme and host the window serves its pages from: tolva://app/index.html.
inline constexpr std::string_view kPageScheme = "tolva";
inline constexpr std::string_view kPageOrigin = "tolva://app";

// The settings of the application's one window.
struct MainWindowConfig {
  std::string_view label = "main";
  std::string_view page = "/index.html";
  std::string_view title = "Кавра.Radiz";
  int width = 1040;
  int height = 740;
  int min_width = 360;
  int min_height = 480;
  bool resizable = true;
  bool centered = false;
  bool zoom_keys = false;          // the web view's own zoom keys
  bool file_drop = true;           // files dragged onto the window reach the page
  bool private_storage = false;    // local storage is kept between runs
};

// One page response of the page scheme: its bytes, its MIME type and, for a page of the
// program, its completed content security policy.
struct ServedPage {
  std::string bytes;
  std::string mime;
  std::optional<std::string> policy;
};
// The page for a path of the page scheme ("/index.html"); none for a path that names no page.
using PageSource = std::function<std::optional<ServedPage>(const std::string& path)>;

// The answer to one command of the page: a JSON text on success, the error text otherwise.
struct Answer {
  bool ok = false;
  std::string body;
};
using Reply = std::function<void(const Answer& answer)>;

// The window shell's own answer to a command that nothing handles.
inline std::string command_not_found(std::string_view name) { return "command " + std::string(name) + " not found"; }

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

  // Queues a script for evaluation in the web view of the window; what it computes comes back
  // only through the commands it invokes. Safe from any thread, like emit.
  virtual Status evaluate_script(std::string_view label, std::string script) = 0;
  // Runs `work` on the thread of the window's event loop (at once in the headless backend);
  // work queued for a window that has gone away is dropped. Safe from any thread.
  virtual Status run_on_main(std::function<void()> work) = 0;
  // Takes a PNG snapshot of the visible part of the window's web view, cut to width × height
  // logical pixels when both are positive, and hands it (or the error text) to `done` once, on
  // the window's thread.
  using SnapshotDone = std::function<void(Result<std::string> png)>;
  virtual void snapshot_png(std::string_view label, double width, double height, SnapshotDone done) = 0;
};

// emit on kEventChannel.
inline void emit_event(WindowShell& window, const nlohmann::ordered_json& payload) {
  window.emit(kEventChannel, payload);
}

}  // namespace tolva::shell
