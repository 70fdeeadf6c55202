// Loading the link configuration and finding the token.
#include "agent_link/link_config.h"

#include "agent_link/mailbox.h"
#include "common/crypto.h"
#include "common/environment.h"
#include "common/files.h"
#include "common/unicode.h"

namespace tolva::agent_link {

namespace {

// The persona folder's own name when it is UTF-8; trailing separators do not count.
std::optional<std::string> folder_name(const fs::path& root) {
  // A path ending in a separator has an empty filename: "/p/Ada/" is first reduced to "/p/Ada",
  // and only then does filename() give "Ada".
  fs::path p = root;
  if (!p.has_filename()) p = p.parent_path();
  std::string name = p.filename().native();
  // These results identify no folder or cannot go into UTF-8 text, so the caller has to supply
  // another name.
  if (name.empty() || name == "." || name == ".." || !utf8::is_valid(name)) return std::nullopt;
  return name;
}

}  // namespace

// The description is built on the first call and shared afterwards; initialising a function-local
// static is thread-safe. Six members are described, which is also the upper bound given to
// array_form, so adding a member means revisiting both.
const jsonio::Record<A2aConfig>& config_reader() {
  static const auto reader = jsonio::Record<A2aConfig>("A2aConfig")
                                 .defaulted("enabled", &A2aConfig::enabled)
                                 .required("hub_url", &A2aConfig::hub_url)
                                 .required("handle", &A2aConfig::handle)
                                 .defaulted("session_tag", &A2aConfig::session_tag)
                                 .defaulted("token_path", &A2aConfig::token_path)
                                 .defaulted("poll_interval_secs", &A2aConfig::poll_interval_secs)
                                 .array_form(3, 6, jsonio::LengthWording::field_count);
  return reader;
}

Result<std::optional<A2aConfig>> A2aConfig::load(const fs::path& root) {
  const fs::path path = root / kBoxFolder / "config.json";
  std::error_code ec;
  // The error_code overload returns false instead of throwing, so a path that cannot be examined
  // also counts as having no configuration. That is a successful empty result, not a failure.
  if (!fs::is_regular_file(path, ec)) return std::optional<A2aConfig>{};
  auto text = read_utf8_file(path);
  if (!text) return fail("чтение " + path_text(path) + ": " + text.error());
  // The user writes this file (and the token file) with an editor, which may put a byte order
  // mark first.
  auto config = config_reader().read_text(utf8::without_bom(*text));
  if (!config) return fail("разбор " + path_text(path) + ": " + config.error());
  // Whitespace alone counts as blank too. With the root "/p/Ada/" the tag becomes "Ada-tolva-a2a";
  // for the root "/" no folder name is left and the handle takes its place.
  if (uni::is_blank(config->session_tag)) {
    config->session_tag = folder_name(root).value_or(config->handle) + "-tolva-a2a";
  }
  return std::optional<A2aConfig>(std::move(*config));
}

// The file has priority over the variable. A blank file falls through to the environment, but a
// file that exists and cannot be read ends the search with an error.
Result<std::string> A2aConfig::read_token() const {
  std::error_code ec;
  if (token_path && fs::is_regular_file(*token_path, ec)) {
    auto text = read_utf8_file(*token_path);
    if (!text) return fail("чтение токена A2A: " + text.error());
    std::string token(uni::trim(utf8::without_bom(*text)));
    // The token is already a string of its own here, so wiping the source text leaves it intact.
    // Wiping first would destroy the characters still to be copied.
    secure_wipe(*text);
    if (!token.empty()) return token;
  }
  if (auto value = env_text(kTokenVariable)) {
    std::string token(uni::trim(*value));
    secure_wipe(*value);
    if (!token.empty()) return token;
  }
  return fail("токен A2A не найден (ни в token_path, ни в TOLVA_A2A_TOKEN)");
}

}  // namespace tolva::agent_link
