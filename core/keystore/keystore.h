// The key store: small secrets and settings (provider keys and endpoints, model choices, seal
// anchors, vault keys, the bot token) under named accounts such as "providers/openai-key", kept
// outside the workspace. Stateless free functions; each call looks up the backend afresh in
// TOLVA_KEYSTORE ("os" = the desktop keychain, "dev-file" = private files under the user's data
// folder, "test-file" = private files in <root>/.test-keys). Safe to call from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tolva::keystore {

namespace fs = std::filesystem;

// The selector value, or the "носитель не выбран: …" error.
Result<std::string> backend();
// A label for display; never fails.
std::string active_backend_label();
// Checks every "/"-separated segment with valid_name.
Status check_account(std::string_view account);
// The development store folder: <base>/tolva-desk-dev, <base> = $XDG_DATA_HOME when absolute,
// else ~/.local/share; "HOME не задан" without a home.
Result<fs::path> dev_dir();

// The stored value, trimmed; a missing value is an error.
Result<std::string> read(const fs::path& root, std::string_view account);
// As read, but a missing value is absent rather than an error.
Result<std::optional<std::string>> read_full(const fs::path& root, std::string_view account);
// Stores the value as given (untrimmed).
Status save(const fs::path& root, std::string_view account, std::string_view value);
// Removing a missing value succeeds.
Status remove(const fs::path& root, std::string_view account);

// The one name rule for persona names and account segments: 1 to 64 characters, each a Unicode
// letter or digit, "-" or "_", and no white space at either end.
bool valid_name(std::string_view name);

}  // namespace tolva::keystore
