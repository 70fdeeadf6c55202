// Headless window backend: windows are records in a map, events are kept in memory.
#include "platform/headless_window.h"

namespace tolva::shell {

namespace {
std::string no_window(std::string_view label) { return "window `" + std::string(label) + "` not found"; }
}  // namespace

// The record takes the struct's defaults: visible, 1040 by 740, zoom 1. No method adds further
// windows, so any other label gets the "not found" result.
HeadlessWindow::HeadlessWindow() { windows_.emplace(std::string(kMainWindow), Window{}); }

// Takes no lock itself: callers hold mutex_, and the pointer is good only while they do, since
// remove_window may erase the record. The map's std::less<> lets a string_view be looked up
// without building a string.
HeadlessWindow::Window* HeadlessWindow::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

const HeadlessWindow::Window* HeadlessWindow::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

void HeadlessWindow::set_event_sink(EventSink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

void HeadlessWindow::emit(std::string_view channel, const nlohmann::ordered_json& payload) {
  RecordedEvent event{std::string(channel), payload};
  EventSink sink;
  {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    // The sink is copied under the lock, so set_event_sink can replace it during a call. The
    // replaced sink may still receive this event, and concurrent emits may reach a sink in another
    // order than events_ holds.
    sink = sink_;
  }
  // The sink runs outside the lock: it may write to a pipe that blocks.
  if (sink) sink(event);
}

bool HeadlessWindow::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return find(label) != nullptr;
}

// `edit` runs with mutex_ held, so it may touch the guarded members directly but must not call a
// method that locks: std::mutex is not recursive. For an unknown label it is not run, and nothing
// changes.
Status HeadlessWindow::change(std::string_view label, const std::function<void(Window&)>& edit) {
  std::lock_guard lock(mutex_);
  Window* window = find(label);
  if (window == nullptr) return fail(no_window(label));
  edit(*window);
  return ok();
}

Status HeadlessWindow::show_window(std::string_view label) {
  return change(label, [](Window& window) { window.visible = true; });
}

Status HeadlessWindow::hide_window(std::string_view label) {
  return change(label, [&](Window& window) {
    window.visible = false;
    // An empty focused_ equals no label, so this does nothing when no window has the focus.
    if (focused_ == label) focused_.reset();
  });
}

Status HeadlessWindow::focus_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (find(label) == nullptr) return fail(no_window(label));
  // Focus is kept apart from the flags: a hidden or minimised window can take it and stays hidden
  // or minimised.
  focused_ = std::string(label);
  return ok();
}

Status HeadlessWindow::minimize_window(std::string_view label) {
  return change(label, [&](Window& window) {
    window.minimized = true;
    if (focused_ == label) focused_.reset();
  });
}

Status HeadlessWindow::unminimize_window(std::string_view label) {
  return change(label, [](Window& window) { window.minimized = false; });
}

Result<WindowSize> HeadlessWindow::inner_size(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const Window* window = find(label);
  if (window == nullptr) return fail(no_window(label));
  return window->size;
}

Result<double> HeadlessWindow::scale_factor(std::string_view label) const {
  std::lock_guard lock(mutex_);
  if (find(label) == nullptr) return fail(no_window(label));
  return 1.0;
}

Status HeadlessWindow::set_inner_size(std::string_view label, double width, double height) {
  return change(label, [&](Window& window) {
    window.size = {width, height};
    // After requests for 800 by 600 and then 900 by 700, inner_size gives 900 by 700 while this
    // list holds both. Values are stored without a range check.
    size_requests_.push_back({width, height});
  });
}

Status HeadlessWindow::set_zoom(std::string_view label, double zoom) {
  return change(label, [&](Window& window) { window.zoom = zoom; });
}

void HeadlessWindow::request_exit(int code) {
  std::lock_guard lock(mutex_);
  // A later request overwrites the code of an earlier one.
  exit_code_ = code;
}

std::vector<RecordedEvent> HeadlessWindow::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::optional<bool> HeadlessWindow::visible(std::string_view label) const {
  // field() takes the lock itself, so it must not be held here.
  return field(label, &Window::visible);
}

std::optional<bool> HeadlessWindow::minimized(std::string_view label) const {
  return field(label, &Window::minimized);
}

std::optional<double> HeadlessWindow::zoom(std::string_view label) const {
  return field(label, &Window::zoom);
}

std::optional<std::string> HeadlessWindow::focused() const {
  std::lock_guard lock(mutex_);
  return focused_;
}

std::optional<int> HeadlessWindow::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

void HeadlessWindow::remove_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it != windows_.end()) windows_.erase(it);
  // Keeps focused() from naming a window that is gone.
  if (focused_ == label) focused_.reset();
}

Status HeadlessWindow::evaluate_script(std::string_view label, std::string script) {
  ScriptHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (find(label) == nullptr) return fail(no_window(label));
    // Recorded before the handler runs, so a handler that calls scripts() finds its own script
    // there.
    scripts_.push_back(script);
    handler = script_handler_;
  }
  if (handler) handler(script);
  return ok();
}

Status HeadlessWindow::run_on_main(std::function<void()> work) {
  // Runs on the calling thread with no lock held, so `work` may use this window; it must not be
  // empty.
  work();
  return ok();
}

void HeadlessWindow::snapshot_png(std::string_view label, double, double, SnapshotDone done) {
  // Stays the answer unless the label is found; the requested size has no effect.
  Result<std::string> png = fail(no_window(label));
  {
    std::lock_guard lock(mutex_);
    if (find(label) != nullptr) png = snapshot_;
  }
  // Called once, before this method returns and outside the lock, so it may call back into the
  // window.
  done(std::move(png));
}

void HeadlessWindow::set_script_handler(ScriptHandler handler) {
  std::lock_guard lock(mutex_);
  script_handler_ = std::move(handler);
}

void HeadlessWindow::set_snapshot(Result<std::string> png) {
  std::lock_guard lock(mutex_);
  snapshot_ = std::move(png);
}

std::vector<std::string> HeadlessWindow::scripts() const {
  std::lock_guard lock(mutex_);
  return scripts_;
}

std::vector<WindowSize> HeadlessWindow::size_requests() const {
  std::lock_guard lock(mutex_);
  return size_requests_;
}

}  // namespace tolva::shell
