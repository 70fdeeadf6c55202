// The key store's operations: backend selection from TOLVA_KEYSTORE at every call, the two file
// backends, the keychain backend, and the rules a stored value must pass to be read.
#include "keystore/keystore.h"

#include <unistd.h>

#include <cerrno>

#include "common/crypto.h"
#include "common/environment.h"
#include "common/files.h"
#include "common/platform_paths.h"
#include "common/unicode.h"
#include "keystore/keychain.h"

namespace tolva::keystore {

namespace {

constexpr std::string_view kNotChosen =
    "носитель не выбран: TOLVA_KEYSTORE=dev-file для разработки (os — только выпускная сборка)";

enum class Backend { Os, DevFile, TestFile };

Result<Backend> select_backend() {
  TOLVA_TRY_ASSIGN(auto selector, backend());
  if (selector == "os") return Backend::Os;
  if (selector == "dev-file") return Backend::DevFile;
  if (selector == "test-file") return Backend::TestFile;
  return fail("неизвестный носитель TOLVA_KEYSTORE=" + selector);
}

std::string key_file_name(std::string_view account) {
  std::string name(account);
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return name + ".key";
}

// The folder of the key files of a file backend.
Result<fs::path> key_dir(Backend which, const fs::path& root) {
  if (which == Backend::DevFile) return dev_dir();
  return root / ".test-keys";
}

std::string_view selector_name(Backend which) {
  return which == Backend::DevFile ? "dev-file" : "test-file";
}

std::string_view read_prefix(Backend which) {
  return which == Backend::DevFile ? "dev-носитель: " : "тестовый носитель: ";
}

// read_file reports the system's text for errno; this is the text of a missing file.
bool is_not_found(const std::string& error) { return error == errno_text(ENOENT); }

struct FileRead {
  std::optional<std::string> bytes;  // absent when the file does not exist
  std::string error;                 // set on any other failure
};

// Far above any key, token or setting; a key file linked to an endless device (or a huge file
// put in its place) is refused at this size instead of being read until memory runs out.
constexpr uint64_t kKeyFileLimit = uint64_t{1} << 20;

FileRead read_key_file(const fs::path& path) {
  auto bytes = read_file_capped(path, kKeyFileLimit);
  if (!bytes) {
    if (bytes.error().too_large) return {std::nullopt, errno_text(EFBIG)};
    if (is_not_found(bytes.error().system_text)) return {};
    return {std::nullopt, std::move(bytes.error().system_text)};
  }
  return {std::move(*bytes), {}};
}

// A stored value that is empty, blank or not valid UTF-8 holds no key: it counts as absent
// everywhere, like a missing one, so no half-written or damaged value is ever sent anywhere.
bool holds_a_value(std::string_view raw) { return utf8::is_valid(raw) && !uni::trim(raw).empty(); }

// Trims the stored value (which holds_a_value) and refuses one spread over several lines.
// `prefix` starts the error texts ("носитель: " for read, nothing for read_full). The raw copy
// is wiped.
Result<std::string> apply_value_rules(std::string raw, std::string_view account,
                                      std::string_view prefix) {
  std::string_view trimmed = uni::trim(raw);
  std::string error;
  if (trimmed.size() != raw.size()) {
    size_t line_feeds = 0;
    for (char c : raw) line_feeds += c == '\n' ? 1 : 0;
    if (line_feeds >= 2)
      error = std::string(prefix) + "ключ «" + std::string(account) +
              "» содержит несколько строк — повреждён";
  }
  std::string value = error.empty() ? std::string(trimmed) : std::string();
  secure_wipe(raw);
  if (!error.empty()) return fail(std::move(error));
  return value;
}

}  // namespace

Result<std::string> backend() {
  auto value = env_text("TOLVA_KEYSTORE");
  if (!value) return fail(std::string(kNotChosen));
  return *value;
}

std::string active_backend_label() {
  auto value = env_text("TOLVA_KEYSTORE");
  if (!value) return "носитель не выбран";
  if (*value == "os") return "Secret Service (libsecret)";
  if (*value == "dev-file") return "закрытые локальные файлы 0600 (dev-file)";
  if (*value == "test-file") return "тестовый каталог (test-file)";
  return "носитель " + *value;
}

bool backend_known() { return select_backend().has_value(); }

Result<fs::path> dev_dir() { return dev_key_dir(); }

Status create_dir_700(const fs::path& dir) { return create_private_dir(dir); }

Status write_600(const fs::path& file, std::string_view bytes) {
  return write_file_atomic(file, bytes, 0600);
}

namespace {

// Where one account's key lives: the keychain, or a file of a file backend. The account is
// checked first, then the backend chosen, then a file backend's folder found.
struct KeyPlace {
  Backend which;
  fs::path dir;   // file backends only
  fs::path file;  // file backends only: the key file in `dir`
};

Result<KeyPlace> key_place(const fs::path& root, std::string_view account) {
  TOLVA_TRY(check_account(account));
  TOLVA_TRY_ASSIGN(auto which, select_backend());
  if (which == Backend::Os) return KeyPlace{which, {}, {}};
  TOLVA_TRY_ASSIGN(auto dir, key_dir(which, root));
  fs::path file = dir / key_file_name(account);
  return KeyPlace{which, std::move(dir), std::move(file)};
}

// What the chosen backend holds for one account before the value rules. Without bytes, `missing`
// tells an absent entry from a failure; `error` is the keychain's text, or the file failure's
// (empty for a missing file), which read and read_full word each in their own way.
struct StoredKey {
  Backend which;
  std::optional<std::string> bytes;
  bool missing = false;
  std::string error;
};

Result<StoredKey> fetch_stored_key(Keychain& os, const fs::path& root, std::string_view account) {
  TOLVA_TRY_ASSIGN(auto place, key_place(root, account));
  const Backend which = place.which;
  auto absent = [&] {
    return StoredKey{which, std::nullopt, true, which == Backend::Os ? KeychainError::no_entry().text : ""};
  };
  std::string bytes;
  if (which == Backend::Os) {
    auto secret = os.get(kKeychainService, account);
    if (!secret) {
      const KeychainErrorKind kind = secret.error().kind;
      if (kind == KeychainErrorKind::NoEntry || kind == KeychainErrorKind::BadEncoding) return absent();
      return StoredKey{which, std::nullopt, false, secret.error().text};
    }
    bytes = std::move(*secret);
  } else {
    auto got = read_key_file(place.file);
    if (!got.bytes) return StoredKey{which, std::nullopt, got.error.empty(), got.error};
    bytes = std::move(*got.bytes);
  }
  if (!holds_a_value(bytes)) {
    secure_wipe(bytes);
    return absent();
  }
  return StoredKey{which, std::move(bytes)};
}

// Whether a file name is a temporary file of a key save (".<name>.key.tmp-XXXXXX").
bool is_key_temporary(std::string_view name) {
  constexpr std::string_view kMarker = ".key.tmp-";
  const size_t at = name.rfind(kMarker);
  return name.starts_with('.') && at != std::string_view::npos && at > 1 && name.size() == at + kMarker.size() + 6;
}

// Removes what killed saves left in a key folder. Runs under the folder's save lock, so no save
// that is under way loses its temporary file.
void sweep_key_temporaries(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (is_key_temporary(name)) ::unlink(it->path().c_str());
  }
}

// The lock that key saves and sweeps of one key folder take ("<dir>/keys.lock").
Result<FileLock> lock_key_folder(const fs::path& dir) { return FileLock::acquire(dir / "keys"); }

}  // namespace

Result<std::string> read(Keychain& os, const fs::path& root, std::string_view account) {
  auto key = fetch_stored_key(os, root, account);
  if (!key) return fail(key.error());
  if (!key->bytes) {
    if (key->which == Backend::Os) return fail(key->error);
    std::string error = key->missing ? errno_text(ENOENT) : key->error;
    return fail(std::string(read_prefix(key->which)) + error);
  }
  return apply_value_rules(std::move(*key->bytes), account, "носитель: ");
}

Result<std::optional<std::string>> read_full(Keychain& os, const fs::path& root,
                                             std::string_view account) {
  auto key = fetch_stored_key(os, root, account);
  if (!key) return fail(key.error());
  if (!key->bytes) {
    if (key->missing) return std::nullopt;
    if (key->which == Backend::Os) return fail(key->error);
    return fail(std::string(selector_name(key->which)) + ": " + key->error);
  }
  TOLVA_TRY_ASSIGN(auto value, apply_value_rules(std::move(*key->bytes), account, ""));
  return std::optional<std::string>(std::move(value));
}

Status save(Keychain& os, const fs::path& root, std::string_view account, std::string_view value) {
  TOLVA_TRY_ASSIGN(auto place, key_place(root, account));
  if (place.which == Backend::Os) {
    if (auto s = os.set(kKeychainService, account, value); !s) return fail(s.error().text);
    return ok();
  }
  TOLVA_TRY(create_dir_700(place.dir));
  auto lock = lock_key_folder(place.dir);
  if (!lock) return fail(lock.error());
  Status written = write_600(place.file, value);
  if (!written) sweep_key_temporaries(place.dir);
  return written;
}

void remove_stale_temporaries(const fs::path& root) {
  auto which = select_backend();
  if (!which || *which == Backend::Os) return;
  auto dir = key_dir(*which, root);
  std::error_code ec;
  if (!dir || !fs::is_directory(*dir, ec)) return;
  auto lock = lock_key_folder(*dir);
  if (lock) sweep_key_temporaries(*dir);
}

Status remove(Keychain& os, const fs::path& root, std::string_view account) {
  TOLVA_TRY_ASSIGN(auto place, key_place(root, account));
  if (place.which == Backend::Os) {
    auto erased = os.erase(kKeychainService, account);
    if (!erased && erased.error().kind != KeychainErrorKind::NoEntry)
      return fail(erased.error().text);
    return ok();
  }
  if (::unlink(place.file.c_str()) != 0 && errno != ENOENT) return fail(errno_text(errno));
  return ok();
}

Result<std::string> read(const fs::path& root, std::string_view account) {
  SecretServiceKeychain os;
  return read(os, root, account);
}

Result<std::optional<std::string>> read_full(const fs::path& root, std::string_view account) {
  SecretServiceKeychain os;
  return read_full(os, root, account);
}

Status save(const fs::path& root, std::string_view account, std::string_view value) {
  SecretServiceKeychain os;
  return save(os, root, account, value);
}

Status remove(const fs::path& root, std::string_view account) {
  SecretServiceKeychain os;
  return remove(os, root, account);
}

}  // namespace tolva::keystore
