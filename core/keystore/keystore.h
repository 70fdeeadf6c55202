// The key store: small secrets and settings (provider keys and endpoints, model choices, seal
// anchors, vault keys, the bot token) under named accounts such as "providers/openai-key", kept
// outside the workspace. Stateless free functions; each call looks up the backend afresh in
// TOLVA_KEYSTORE ("os" = the desktop keychain, "dev-file" = private files under the user's data
// folder, "test-file" = private files in <root>/.test-keys). Safe to call from any thread.
// Key files are replaced whole (temporary file, then rename), so a failed save keeps the old value.
// A value that is empty, blank or not valid UTF-8 counts as absent.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tolva::keystore {

namespace fs = std::filesystem;

class Keychain;

// The selector value, or the "носитель не выбран: …" error.
Result<std::string> backend();
// A label for display; never fails.
std::string active_backend_label();
// Whether TOLVA_KEYSTORE names one of the store's backends ("os", "dev-file", "test-file"): with
// any other value every operation fails.
bool backend_known();
// Checks every "/"-separated segment with valid_name.
Status check_account(std::string_view account);
// The development store folder: dev_key_dir() of common/platform_paths.h, that is
// <base>/tolva-desk-dev; "HOME не задан" without a home.
Result<fs::path> dev_dir();

// The stored value, trimmed; a missing value (or one that counts as absent) is an error.
Result<std::string> read(const fs::path& root, std::string_view account);
// As read, but a missing value is absent rather than an error.
Result<std::optional<std::string>> read_full(const fs::path& root, std::string_view account);
// Stores the value as given (untrimmed).
Status save(const fs::path& root, std::string_view account, std::string_view value);
// Removing a missing value succeeds.
Status remove(const fs::path& root, std::string_view account);

// Removes the temporary files that killed saves left in the chosen file backend's key folder
// (".<name>.key.tmp-XXXXXX", each holding a whole key); a failed save does the same. Saves and
// this sweep take the folder's lock ("keys.lock"), so a save under way keeps its file. Run at
// start; nothing to sweep (or the "os" backend) is no error.
void remove_stale_temporaries(const fs::path& root);

// mkdir -p, then mode 0700 on the directory; the system's error text on failure.
Status create_dir_700(const fs::path& dir);
// Replaces the file with `bytes` (mode 0600) through a temporary file and a rename; the system's
// error text on failure, with the old content left in place.
Status write_600(const fs::path& file, std::string_view bytes);

// The same operations with the keychain of the "os" backend given by the caller (tests pass a
// MemoryKeychain); the functions above use the desktop session's Secret Service.
Result<std::string> read(Keychain& os, const fs::path& root, std::string_view account);
Result<std::optional<std::string>> read_full(Keychain& os, const fs::path& root,
                                             std::string_view account);
Status save(Keychain& os, const fs::path& root, std::string_view account, std::string_view value);
Status remove(Keychain& os, const fs::path& root, std::string_view account);

// The service of every "os" item.
inline constexpr std::string_view kKeychainService = "tolva-desk";

// The one name rule for persona names and account segments: 1 to 64 characters, each a Unicode
// letter or digit, "-" or "_", and no white space at either end.
bool valid_name(std::string_view name);

}  // namespace tolva::keystore
