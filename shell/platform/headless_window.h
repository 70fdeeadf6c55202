// The headless window backend for tests and the command driver: it keeps one window per label
// with its visible and minimised flags, logical size (scale 1) and zoom, records every event it
// is given (and hands it to an optional sink as it arrives), every script and size request
// (scripts go to an optional page stand-in), answers a scripted snapshot, and records exit
// requests instead of ending anything. All members are safe to call
// from any thread.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/window_shell.h"

namespace tolva::shell {

struct RecordedEvent {
  std::string channel;
  nlohmann::ordered_json payload;
};

class HeadlessWindow : public WindowShell {
 public:
  using EventSink = std::function<void(const RecordedEvent&)>;

  // Starts with the main window, shown.
  HeadlessWindow();

  // Called for every event, on the emitting thread, after it was recorded.
  void set_event_sink(EventSink sink);

  void emit(std::string_view channel, const nlohmann::ordered_json& payload) override;
  bool has_window(std::string_view label) const override;
  Status show_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;
  Status focus_window(std::string_view label) override;
  Status minimize_window(std::string_view label) override;
  Status unminimize_window(std::string_view label) override;
  Result<WindowSize> inner_size(std::string_view label) const override;
  Result<double> scale_factor(std::string_view label) const override;
  Status set_inner_size(std::string_view label, double width, double height) override;
  Status set_zoom(std::string_view label, double zoom) override;
  void request_exit(int code) override;
  // Records the script and hands it to the page stand-in, if any, on the calling thread.
  Status evaluate_script(std::string_view label, std::string script) override;
  // Runs the work at once: this backend has no loop of its own.
  Status run_on_main(std::function<void()> work) override;
  // Answers the scripted snapshot (an error until one is set).
  void snapshot_png(std::string_view label, double width, double height, SnapshotDone done) override;

  // What stands in for the page: it sees every evaluated script.
  using ScriptHandler = std::function<void(const std::string& script)>;
  void set_script_handler(ScriptHandler handler);
  void set_snapshot(Result<std::string> png);

  std::vector<RecordedEvent> events() const;
  std::vector<std::string> scripts() const;
  // Every inner size set, in order.
  std::vector<WindowSize> size_requests() const;
  // True when the window exists and is shown; nothing when there is no such window.
  std::optional<bool> visible(std::string_view label) const;
  std::optional<bool> minimized(std::string_view label) const;
  std::optional<double> zoom(std::string_view label) const;
  std::optional<std::string> focused() const;
  std::optional<int> exit_code() const;
  void remove_window(std::string_view label);

 private:
  mutable std::mutex mutex_;
  struct Window {
    bool visible = true;
    bool minimized = false;
    WindowSize size{1040, 740};
    double zoom = 1.0;
  };
  Window* find(std::string_view label);
  const Window* find(std::string_view label) const;
  // Under the lock: `edit` applied to the window, or its "not found" error.
  Status change(std::string_view label, const std::function<void(Window&)>& edit);
  // Under the lock: one field of the window, or nothing when there is no such window.
  template <class T>
  std::optional<T> field(std::string_view label, T Window::*member) const {
    std::lock_guard lock(mutex_);
    const Window* window = find(label);
    if (window == nullptr) return std::nullopt;
    return window->*member;
  }

  std::map<std::string, Window, std::less<>> windows_;
  std::optional<std::string> focused_;
  std::vector<RecordedEvent> events_;
  std::vector<std::string> scripts_;
  std::vector<WindowSize> size_requests_;
  std::optional<int> exit_code_;
  EventSink sink_;
  ScriptHandler script_handler_;
  Result<std::string> snapshot_ = fail(std::string("the headless window takes no snapshots"));
};

}  // namespace tolva::shell
