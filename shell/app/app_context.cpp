// Identity, window settings, the pages served and their content security policy.
#include "app/app_context.h"

#include <array>

#include "common/base64.h"
#include "common/crypto.h"
#include "common/log.h"

namespace tolva::shell {

namespace {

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

// A fresh nonce for one page response: 16 random bytes in Base64.
std::string style_nonce() {
  auto bytes = random_bytes(16);
  return bytes ? b64_encode(*bytes) : std::string();
}

std::string replace_all(std::string text, std::string_view mark, std::string_view by) {
  if (mark.empty()) return text;
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + by.size())) {
    text.replace(at, mark.size(), by);
  }
  return text;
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

PageSource page_source(const AppContext& context) {
  const AssetTable* assets = context.assets;
  return [assets](const std::string& path) -> std::optional<ServedPage> {
    const AssetEntry* entry = assets->find(path);
    if (entry == nullptr) return std::nullopt;
    auto bytes = assets->read(*entry);
    if (!bytes) {
      warn("window", bytes.error());
      return std::nullopt;
    }
    ServedPage served{std::move(*bytes), std::string(entry->mime), std::nullopt};
    if (const PageDigests* page = assets->page(path)) {
      // Each response gets its own nonce, put where the page marks its inline style element.
      const std::string nonce = style_nonce();
      served.bytes = replace_all(std::move(served.bytes), assets->style_nonce_mark(), nonce);
      served.policy = completed_content_security_policy(page->script_digests, {}, nonce);
    }
    return served;
  };
}

}  // namespace tolva::shell
