// The application context the window starts with: the application's identity, its one window
// "main" and that window's settings, and the pages it serves with their content security policy
// and its per-response completion (script digests and a style nonce). The grant of the window
// shell's own operations is platform/window_operations.h. Constants only; safe from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/asset_table.h"
#include "platform/window_operations.h"
#include "platform/window_shell.h"

namespace tolva::shell {

struct AppIdentity {
  std::string_view product_name = "Кавра.Radiz";
  std::string_view version = "0.1.1";
  std::string_view identifier = "vava.shell.kavra";
  std::string_view package_name = "tolva-shell";
};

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

// What the window serves on the page scheme: the entries of the asset table, each page of the
// program with its completed content security policy and a fresh style nonce per response. A
// path the table does not hold, or an entry that cannot be read (logged), serves nothing.
PageSource page_source(const AppContext& context);

}  // namespace tolva::shell
