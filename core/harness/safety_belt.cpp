// Rules of the path safety belt, applied in a fixed order; the first that matches decides.
// Matching is byte-wise on the normalised path: backslashes become slashes, ASCII capitals
// become small letters, everything else is kept.
#include "harness/safety_belt.h"

#include <array>
#include <vector>

namespace tolva::harness {
namespace {

// Reduces a path to one comparable spelling and runs it past tables of forbidden places, ending
// with the first refusal or with nothing. The colon test reads the path as given; the later rules
// read the normalised copy, anchored at its start, as a fragment anywhere inside it, or segment by
// segment. Table entries therefore have to be in small letters with forward slashes, or they would
// never match. The segments are views into the normalised copy, which must outlive them, while a
// refusal carries the path as the caller spelt it.
std::string normalise(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '\\') {
      out.push_back('/');
    } else if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Empty pieces from leading, doubled or trailing slashes are dropped, so "/a//b/" gives "a" and
// "b". The views point into `norm` and are valid only as long as its text is.
std::vector<std::string_view> segments_of(std::string_view norm) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // The end of the text counts as a last slash. For "/a/b" (size 4) `start` takes the values 0, 1,
  // 3 and then 5, which ends the loop after "b" was added.
  while (start <= norm.size()) {
    size_t slash = norm.find('/', start);
    if (slash == std::string_view::npos) slash = norm.size();
    if (slash > start) out.push_back(norm.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The folder itself or anything below it; a name that merely begins with the folder does not count.
bool is_at_or_below(std::string_view path, std::string_view folder) {
  if (!path.starts_with(folder)) return false;
  // The index is in range: the prefix matched and the sizes differ, so the path is longer. "/etc"
  // and "/etc/hosts" match "/etc"; "/etcetera" does not.
  return path.size() == folder.size() || path[folder.size()] == '/';
}

RedBlockReason refuse(std::string code, std::string message, std::string_view path) {
  return RedBlockReason{std::move(code), std::move(message), std::string(path)};
}

// Operating-system folders of macOS and Linux. /var holds package databases, logs and spools;
// only its two user folders stay open.
constexpr std::array<std::string_view, 16> kSystemFolders = {
    "/system", "/etc",  "/usr",  "/bin",   "/sbin",  "/private/etc", "/dev",   "/proc",
    "/sys",    "/boot", "/lib",  "/lib64", "/lib32", "/libx32",      "/var",   "/library/keychains"};
constexpr std::array<std::string_view, 2> kOpenVarFolders = {"/var/tmp", "/var/home"};

// Written without a drive, as they are compared with the text after "c:"; that way one entry
// covers every drive letter.
constexpr std::array<std::string_view, 4> kWindowsFolders = {"/windows", "/program files",
                                                             "/program files (x86)", "/programdata"};

constexpr std::array<std::string_view, 4> kKeyFolders = {".ssh", ".aws", ".kube", ".gnupg"};
constexpr std::array<std::string_view, 9> kCredentialFiles = {
    "id_rsa", "id_ecdsa", "id_ed25519", ".netrc", ".npmrc", ".pypirc", "credentials.json",
    ".git-credentials", ".pgpass"};

// The user's own key stores, which lie below the home folder: the login keychain in its Library
// (the system-folder list holds only the one at the root) and the keyrings of the Secret Service.
// Each is named in the refusal by its last folder.
constexpr std::array<std::string_view, 2> kUserKeyStores = {"library/keychains", ".local/share/keyrings"};

constexpr std::array<std::string_view, 3> kCloudConfigs = {
    ".config/kavra-agent-yc", ".docker/config.json", "telegram desktop/tdata"};

constexpr std::array<std::string_view, 10> kBrowserFragments = {
    "library/application support/google/chrome", "library/application support/firefox",
    "library/safari", "library/cookies", "appdata/local/google/chrome",
    "appdata/roaming/mozilla/firefox", "appdata/local/microsoft/edge", ".mozilla/firefox",
    ".config/google-chrome", ".config/chromium"};
constexpr std::array<std::string_view, 6> kBrowserFiles = {"cookies",  "cookies-journal", "key4.db",
                                                           "logins.json", "login data", "web data"};

// Searched for anywhere in the path, even inside a name: "thunderbird" also catches
// "/home/u/.thunderbird/x".
constexpr std::array<std::string_view, 4> kMailStores = {"library/mail", "thunderbird",
                                                         "microsoft/outlook", "apple mail"};
constexpr std::array<std::string_view, 4> kMailArchives = {".pst", ".ost", ".emlx", ".mbox"};

template <size_t N>
bool is_one_of(std::string_view s, const std::array<std::string_view, N>& list) {
  for (auto item : list) {
    if (s == item) return true;
  }
  return false;
}

// Judges one segment on its own; `path` only goes into the refusal. The caller tries every
// segment, so a key folder is refused together with whatever lies below it.
std::optional<RedBlockReason> check_secret_segment(std::string_view s, std::string_view path) {
  const std::string seg(s);
  if (is_one_of(s, kKeyFolders)) {
    return refuse("secret_path", "Доступ к каталогу ключей/секретов `" + seg + "` запрещён", path);
  }
  // The second dot is required: ".env.local" matches, ".environment" does not.
  if (s == ".env" || s.starts_with(".env.")) {
    return refuse("secret_path", "Доступ к файлам `.env*` запрещён", path);
  }
  if (is_one_of(s, kCredentialFiles)) {
    return refuse("secret_path", "Доступ к файлу учётных данных `" + seg + "` запрещён", path);
  }
  if (s.ends_with(".kdbx") || s.ends_with(".kdb")) {
    return refuse("secret_path", "Доступ к базе паролей KeePass `" + seg + "` запрещён", path);
  }
  if (s == "tdata") {
    return refuse("secret_path", "Доступ к данным сессии Telegram Desktop (`tdata`) запрещён", path);
  }
  return std::nullopt;
}

}  // namespace

std::optional<RedBlockReason> check_red_path(std::string_view path) {
  // Alternate data streams: any colon but that of a leading drive prefix.
  std::string_view after_drive = path;
  // Only a letter, a colon and a slash count as a drive. "C:\a.txt" leaves "\a.txt" to search,
  // whereas "C:a.txt" keeps its colon and is refused below.
  if (path.size() >= 3 && is_ascii_letter(path[0]) && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) {
    after_drive = path.substr(2);
  }
  if (after_drive.contains(":")) {
    return refuse("ntfs_ads", "Альтернативные потоки NTFS (ADS, символ `:`) запрещены", path);
  }

  const std::string norm = normalise(path);
  for (auto folder : kSystemFolders) {
    if (!is_at_or_below(norm, folder)) continue;
    // "/var/tmp/a" sets `open` and the loop goes on with the remaining folders; "/var/log/a"
    // leaves it false and is refused.
    if (folder == "/var") {
      bool open = false;
      for (auto allowed : kOpenVarFolders) open = open || is_at_or_below(norm, allowed);
      if (open) continue;
    }
    return refuse("system_path", "Доступ к системному каталогу ОС `" + std::string(folder) + "` запрещён", path);
  }

  // A letter and a colon here are always followed by a slash, since the colon test has already
  // refused other forms. `rest` thus starts with that slash: "c:/windows/x" gives "/windows/x".
  if (norm.size() >= 3 && is_ascii_letter(norm[0]) && norm[1] == ':') {
    std::string_view rest = std::string_view(norm).substr(2);
    for (auto folder : kWindowsFolders) {
      if (is_at_or_below(rest, folder)) {
        return refuse("system_path",
                      "Доступ к системному каталогу Windows `" + std::string(folder) + "` запрещён", path);
      }
    }
  }

  const auto segments = segments_of(norm);
  for (auto s : segments) {
    if (auto refusal = check_secret_segment(s, path)) return refusal;
  }

  for (auto store : kUserKeyStores) {
    if (norm.contains(store)) {
      // ".local/share/keyrings" gives "keyrings". For an entry without a slash npos + 1 wraps to
      // 0, and the whole entry would be named.
      const std::string folder(store.substr(store.rfind('/') + 1));
      return refuse("secret_path", "Доступ к каталогу ключей/секретов `" + folder + "` запрещён", path);
    }
  }

  // These entries are looked for inside the path, not at its start, because the home folder before
  // them differs from user to user.
  for (auto fragment : kCloudConfigs) {
    if (norm.contains(fragment)) {
      return refuse("secret_path", "Доступ к облачным ключам и конфигам авторизации запрещён", path);
    }
  }

  for (auto fragment : kBrowserFragments) {
    if (norm.contains(fragment)) {
      return refuse("browser_profile", "Доступ к профилям и куки браузеров запрещён", path);
    }
  }
  // Paths such as "" and "/" have no segments, so back() needs the guard. Only the last name is
  // compared: "/home/u/cookies" is refused here, "/home/u/cookies/a.txt" is not.
  if (!segments.empty() && is_one_of(segments.back(), kBrowserFiles)) {
    return refuse("browser_profile", "Доступ к файлу браузера `" + std::string(segments.back()) + "` запрещён",
                  path);
  }

  // Any segment counts, folders included, so files below a folder whose name starts with "1cv8"
  // are refused too.
  for (auto s : segments) {
    if (s.ends_with(".1cd") || s.starts_with("1cv8") || s == "ibases.v8i") {
      return refuse("onec_database", "Доступ к базам и конфигурации 1С (`" + std::string(s) + "`) запрещён", path);
    }
  }

  for (auto fragment : kMailStores) {
    if (norm.contains(fragment)) {
      return refuse("mail_storage",
                    "Доступ к локальному хранилищу почты (`" + std::string(fragment) + "`) запрещён", path);
    }
  }
  // The same guard for back(); only the last name is tested for an archive suffix, as in
  // "/home/u/old.pst".
  if (!segments.empty()) {
    for (auto suffix : kMailArchives) {
      if (segments.back().ends_with(suffix)) {
        return refuse("mail_storage",
                      "Доступ к локальному почтовому архиву `" + std::string(segments.back()) + "` запрещён", path);
      }
    }
  }
  return std::nullopt;
}

}  // namespace tolva::harness
