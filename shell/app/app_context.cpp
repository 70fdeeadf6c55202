// Identity, window settings, content security policy and the grant of window operations.
#include "app/app_context.h"

#include <array>

namespace tolva::shell {

namespace {

// What the page may ask of the window shell itself: queries of the window's state and the six
// operations that change it. Closing, hiding, moving, retitling and the rest are left out.
constexpr std::array<std::string_view, 12> kGrantedOperations = {
    "window:start_dragging", "window:toggle_maximize", "window:maximize", "window:unmaximize",
    "window:set_size",       "webview:set_zoom",       "window:inner_size", "window:scale_factor",
    "window:is_maximized",   "window:is_minimized",    "window:is_visible", "window:title",
};

std::string join(std::span<const std::string> parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += "; ";
    out += parts[i];
  }
  return out;
}

std::array<std::string, 10> directives() {
  return {
      "default-src 'self'",
      "img-src 'self' data:",
      "style-src 'self' 'unsafe-inline'",
      "script-src 'self' 'unsafe-inline'",
      "font-src 'self' data:",
      "connect-src 'self' " + std::string(kIpcScheme) + " " + std::string(kIpcOrigin),
      "media-src 'self' blob: data:",
      "object-src 'none'",
      "base-uri 'self'",
      "frame-ancestors 'none'",
  };
}

}  // namespace

AppContext build_app_context(const AssetTable& assets) {
  AppContext context;
  context.assets = &assets;
  return context;
}

std::string base_content_security_policy() {
  auto parts = directives();
  return join(parts);
}

std::string completed_content_security_policy(std::span<const std::string_view> page_digests,
                                              std::span<const std::string_view> shared_digests,
                                              std::string_view style_nonce) {
  auto parts = directives();
  auto add_source = [](std::string& directive, std::string_view source) {
    directive += ' ';
    directive += source;
  };
  for (auto digest : page_digests) add_source(parts[3], digest);
  for (auto digest : shared_digests) add_source(parts[3], digest);
  if (!style_nonce.empty()) add_source(parts[2], "'nonce-" + std::string(style_nonce) + "'");
  return join(parts);
}

bool window_operation_granted(std::string_view label, std::string_view operation, bool own_page) {
  if (label != "main" || !own_page) return false;
  for (auto granted : kGrantedOperations) {
    if (granted == operation) return true;
  }
  return false;
}

std::string window_operation_refused(std::string_view operation) {
  return "window operation " + std::string(operation) + " not allowed";
}

}  // namespace tolva::shell
