// Headless window backend: windows are flags in a map, events are kept in memory.
#include "platform/headless_window.h"

namespace tolva::shell {

namespace {
std::string no_window(std::string_view label) { return "window `" + std::string(label) + "` not found"; }
}  // namespace

HeadlessWindow::HeadlessWindow() { windows_.emplace(std::string(kMainWindow), true); }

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
    sink = sink_;
  }
  // The sink runs outside the lock: it may write to a pipe that blocks.
  if (sink) sink(event);
}

bool HeadlessWindow::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return windows_.find(label) != windows_.end();
}

Status HeadlessWindow::show_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(no_window(label));
  it->second = true;
  return ok();
}

Status HeadlessWindow::hide_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(no_window(label));
  it->second = false;
  if (focused_ == label) focused_.reset();
  return ok();
}

Status HeadlessWindow::focus_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (windows_.find(label) == windows_.end()) return fail(no_window(label));
  focused_ = std::string(label);
  return ok();
}

void HeadlessWindow::request_exit(int code) {
  std::lock_guard lock(mutex_);
  exit_code_ = code;
}

std::vector<RecordedEvent> HeadlessWindow::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::optional<bool> HeadlessWindow::visible(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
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
  if (focused_ == label) focused_.reset();
}

}  // namespace tolva::shell
