// The search list, in order: the own executable's folder, every PATH entry, HOME's .local/bin,
// .local/node22/bin and .cargo/bin, then /opt/homebrew/bin, /usr/local/bin and /usr/bin.
// Duplicates are not removed; a candidate that cannot be examined counts as absent.
//
// Empty PATH entries are skipped here: joined with a name they would make a path relative to the
// current folder, and the desktop program's current folder is wherever it was started from, so
// a stray "::" in PATH must not make it run a program out of that folder.
#include "common/find_binary.h"

#include <cstdlib>
#include <system_error>

#include "common/unicode.h"

namespace tolva {

namespace fs = std::filesystem;

namespace {

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);  // follows symbolic links; any error counts as absent
}

size_t component_count(const fs::path& p) {
  size_t n = 0;
  for (auto it = p.begin(); it != p.end() && n < 2; ++it) ++n;
  return n;
}

}  // namespace

std::optional<fs::path> own_executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

std::vector<std::string> split_path_list(std::string_view list) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t end = list.find(':', start);
    if (end == std::string_view::npos) {
      out.emplace_back(list.substr(start));
      return out;
    }
    out.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
}

std::vector<std::string> process_path_entries() {
  const char* path = std::getenv("PATH");
  if (!path || !utf8::is_valid(path)) return {};
  return split_path_list(path);
}

BinarySearch BinarySearch::standard() {
  BinarySearch search;
  std::vector<fs::path>& dirs = search.dirs;
  if (auto own = own_executable_dir()) dirs.push_back(*own);
  for (const auto& entry : process_path_entries()) {
    if (!entry.empty()) dirs.emplace_back(entry);
  }
  if (const char* home = std::getenv("HOME")) {
    fs::path h(home);
    dirs.push_back(h / ".local/bin");
    dirs.push_back(h / ".local/node22/bin");
    dirs.push_back(h / ".cargo/bin");
  }
  for (const char* fixed : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}) dirs.emplace_back(fixed);
  return search;
}

std::optional<fs::path> find_binary(std::string_view name) {
  return find_binary(name, BinarySearch::standard());
}

std::optional<fs::path> find_binary(std::string_view name, const BinarySearch& search) {
  fs::path given{std::string(name)};
  if (component_count(given) > 1 && is_regular(given)) return given;
  for (const auto& dir : search.dirs) {
    fs::path candidate = dir / given;
    if (is_regular(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace tolva
