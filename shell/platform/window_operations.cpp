// The table of window operations and their grant.
#include "platform/window_operations.h"

#include <array>
#include <utility>

namespace tolva::shell {

namespace {

using Op = WindowOperation;

// Maps the names a page sends to window operations, and the grant check uses the same lookup, so a
// name missing here is both unknown and refused. Names match exactly, case included. The array
// length must follow the rows: one row fewer with 12 kept would leave an empty name mapped to
// kStartDragging, the enum's zero value.
constexpr std::array<std::pair<std::string_view, Op>, 12> kWindowOperations{{
    {"window:start_dragging", Op::kStartDragging},
    {"window:toggle_maximize", Op::kToggleMaximize},
    {"window:maximize", Op::kMaximize},
    {"window:unmaximize", Op::kUnmaximize},
    {"window:set_size", Op::kSetSize},
    {"webview:set_zoom", Op::kSetZoom},
    {"window:inner_size", Op::kInnerSize},
    {"window:scale_factor", Op::kScaleFactor},
    {"window:is_maximized", Op::kIsMaximized},
    {"window:is_minimized", Op::kIsMinimized},
    {"window:is_visible", Op::kIsVisible},
    {"window:title", Op::kTitle},
}};

}  // namespace

std::optional<WindowOperation> find_window_operation(std::string_view name) {
  for (const auto& [known, operation] : kWindowOperations) {
    if (known == name) return operation;
  }
  return std::nullopt;
}

// All three conditions must hold: "window:title" from "main" is still refused when own_page is
// false.
bool window_operation_granted(std::string_view label, std::string_view operation, bool own_page) {
  return label == "main" && own_page && find_window_operation(operation).has_value();
}

std::string window_operation_refused(std::string_view operation) {
  return "window operation " + std::string(operation) + " not allowed";
}

}  // namespace tolva::shell
