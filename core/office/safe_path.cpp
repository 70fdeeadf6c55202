// Textual checks first (in the order the refusal texts promise), then the same checks on the
// canonical target. The path returned is the expanded text, never the canonical one: callers
// and stored records keep the path the owner or agent gave.
#include "office/safe_path.h"

#include <array>

#include "common/environment.h"
#include "common/unicode.h"
#include "harness/safety_belt.h"

namespace tolva::office {
namespace {

namespace fs = std::filesystem;

// Decides whether a path may be used and gives back either the path or a refusal text.
// resolve_safe_office_path drives the rest: it tests the trimmed text, expands the home folder,
// tests the result again, and last tests the real path behind links. The first refusal ends the
// call. Helpers answer with an optional that holds the refusal text, so an empty one means that
// the test passed.
constexpr std::array<std::string_view, 8> kProtectedSubstrings = {
    ".env", "secrets/", ".token", "id_rsa", "id_ed25519", ".test-keys", "tolva-desk-dev", ".config/kavra-agent-yc"};

// A prefix with a closing slash matches whole folder names: "/usr/" covers /usr/lib but not
// /usrdata. The folder itself has no such slash and needs equal_form.
struct SystemFolder {
  std::string_view prefix;
  std::string_view equal_form;
};
constexpr std::array<SystemFolder, 7> kSystemFolders = {{{"/system", "/system"},
                                                         {"/usr/", "/usr"},
                                                         {"/bin/", "/bin"},
                                                         {"/sbin/", "/sbin"},
                                                         {"/etc/", "/etc"},
                                                         {"/private/etc/", "/private/etc"},
                                                         {"c:\\windows", "c:\\windows"}}};

bool has_parent_step(const fs::path& p) {
  for (const auto& part : p) {
    if (part == "..") return true;
  }
  return false;
}

std::optional<std::string> check_text(std::string_view text) {
  // Windows may reach a long name through its 8.3 alias, which the name tests below would not
  // recognise, so aliases are refused first.
  if (auto short_name = find_windows_short_name(text)) {
    return "короткое 8.3 имя Windows запрещено (" + *short_name + ")";
  }
  return check_office_forbidden_path(text);
}

std::optional<std::string> check_system_folder(std::string_view text, const std::string& shown) {
  const std::string lower = uni::ascii_lower(text);
  for (const auto& folder : kSystemFolders) {
    if (lower == folder.equal_form || lower.starts_with(folder.prefix)) {
      return "системный каталог защищён от вмешательства: " + shown;
    }
  }
  return std::nullopt;
}

// The real path of the longest existing prefix, the rest appended lexically. Nothing when the
// file system cannot tell (the textual checks then stand alone).
std::optional<fs::path> canonical_form(const fs::path& p) {
  std::error_code ec;
  // Made absolute first: weakly_canonical leaves a relative path relative when no part of it
  // exists, and the system prefixes start at the root.
  fs::path absolute = fs::absolute(p, ec);
  if (ec) return std::nullopt;
  fs::path canonical = fs::weakly_canonical(absolute, ec);
  if (ec) return std::nullopt;
  return canonical;
}

}  // namespace

std::optional<std::string> find_windows_short_name(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    std::string_view stem = component.substr(0, component.find('.'));
    size_t tilde = stem.find('~');
    // Without the test for an empty tail the digit loop would run zero times and accept a lone ~.
    // In PROGRA~1.TXT the stem PROGRA~1 ends in digits, so the whole component is returned.
    if (tilde == std::string_view::npos || tilde + 1 == stem.size()) continue;
    bool digits = true;
    for (char c : stem.substr(tilde + 1)) digits = digits && c >= '0' && c <= '9';
    if (digits) return std::string(component);
  }
  return std::nullopt;
}

std::optional<std::string> check_office_forbidden_path(std::string_view path) {
  std::string norm(path);
  // Backslashes become slashes so that D:\Secrets\a.txt meets the entry secrets/. Entries match
  // anywhere in the path, also inside a longer name.
  for (char& c : norm) {
    if (c == '\\') c = '/';
  }
  norm = uni::ascii_lower(norm);
  for (auto part : kProtectedSubstrings) {
    if (norm.find(part) != std::string::npos) {
      return "доступ к закрытому пути запрещён (" + std::string(part) + ")";
    }
  }
  if (auto refusal = harness::check_red_path(path)) {
    return "доступ запрещён (" + refusal->code + "): " + refusal->message;
  }
  return std::nullopt;
}

Result<fs::path> resolve_safe_office_path(std::string_view raw) {
  const std::string_view text = uni::trim(raw);
  if (text.empty()) return fail("путь не указан");
  // System calls end a name at NUL, so the file opened would not be the one tested.
  if (text.find('\0') != std::string_view::npos) return fail("NUL-байт в пути запрещён");
  if (text.starts_with("\\\\") || text.starts_with("//")) return fail("сетевые Windows UNC-пути запрещены");
  if (auto refusal = check_text(text)) return fail(*refusal);

  fs::path expanded;
  if (text == "~" || text.starts_with("~/") || text.starts_with("~\\")) {
    auto home = env_text("HOME");
    if (!home) home = env_text("USERPROFILE");
    if (!home) return fail("не удалось определить домашний каталог пользователя");
    // The two characters ~/ are cut off. An absolute rest replaces the home folder when joined, as
    // in ~//etc/hosts, which becomes /etc/hosts and is refused by the tests below.
    expanded = text == "~" ? fs::path(*home) : fs::path(*home) / fs::path(std::string(text.substr(2)));
  } else {
    expanded = fs::path(std::string(text));
  }

  if (has_parent_step(expanded)) return fail("переход по '..' в пути запрещён");
  const std::string shown = path_text(expanded);
  if (auto refusal = check_text(shown)) return fail(*refusal);
  if (auto refusal = check_system_folder(shown, shown)) return fail(*refusal);

  if (auto canonical = canonical_form(expanded)) {
    if (auto refusal = check_office_real_path(path_text(*canonical), shown)) return fail(*refusal);
  }
  return expanded;
}

std::optional<std::string> check_office_real_path(std::string_view real, const std::string& shown) {
  if (auto refusal = check_office_forbidden_path(real)) return refusal;
  // The real path is tested, but the message shows the path as given, so a refused link is named
  // the way the caller knows it.
  return check_system_folder(real, shown);
}

}  // namespace tolva::office
