// The window shell's own operations that a page may call ("window:set_size"): the one table of
// their names, and the grant that decides which calls are run. Constants only; safe from any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolva::shell {

// What the page may ask of the window shell itself: the six operations that change the window
// and the read-only queries of the window and web view. Closing, hiding, moving, retitling and
// the rest are left out.
enum class WindowOperation {
  kStartDragging,
  kToggleMaximize,
  kMaximize,
  kUnmaximize,
  kSetSize,
  kSetZoom,
  kInnerSize,
  kScaleFactor,
  kIsMaximized,
  kIsMinimized,
  kIsVisible,
  kTitle,
};

// The operation of a name of the table ("webview:set_zoom"), or none.
std::optional<WindowOperation> find_window_operation(std::string_view name);

// A page's call of `operation` from the window `label`: granted only to "main", for the
// system's own pages, and only for the operations of the table.
bool window_operation_granted(std::string_view label, std::string_view operation, bool own_page);

// The refusal a page gets for an operation outside the grant.
std::string window_operation_refused(std::string_view operation);

}  // namespace tolva::shell
