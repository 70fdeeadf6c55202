// The application context the window starts with: the application's identity, its one window
// "main" and that window's settings, the content security policy of its pages with the
// per-response completion (script digests and a style nonce), and the grant of the window
// shell's own operations to the page. Constants only; safe from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/asset_table.h"

namespace tolva::shell {

struct AppIdentity {
  std::string_view product_name = "Кавра.Radiz";
  std::string_view version = "0.1.1";
  std::string_view identifier = "vava.shell.kavra";
  std::string_view package_name = "tolva-shell";
};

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

// The scheme and host the window serves its pages from: tolva://app/index.html.
inline constexpr std::string_view kPageScheme = "tolva";
inline constexpr std::string_view kPageOrigin = "tolva://app";
// The endpoints through which a page sends commands, named in connect-src.
inline constexpr std::string_view kIpcScheme = "ipc:";
inline constexpr std::string_view kIpcOrigin = "http://ipc.localhost";

struct AppContext {
  AppIdentity identity;
  MainWindowConfig window;
  const AssetTable* assets = nullptr;
};

// The context over an asset table (embedded_assets() in the program).
AppContext build_app_context(const AssetTable& assets);

// The ten directives, joined by "; ", before any completion.
std::string base_content_security_policy();

// The policy of one page response: the page's digests (then the shared ones) added to
// script-src and the nonce to style-src.
std::string completed_content_security_policy(std::span<const std::string_view> page_digests,
                                              std::span<const std::string_view> shared_digests,
                                              std::string_view style_nonce);

// A page's call of one of the window shell's own operations ("window:set_size") from the window
// `label`. Granted only to "main", for the system's own pages: the six operations the page may
// act with (start dragging, toggle maximise, maximise, unmaximise, set size, set zoom) and the
// read-only queries of the window and web view; every other operation is refused.
bool window_operation_granted(std::string_view label, std::string_view operation, bool own_page);

// The refusal a page gets for an operation outside the grant.
std::string window_operation_refused(std::string_view operation);

}  // namespace tolva::shell
