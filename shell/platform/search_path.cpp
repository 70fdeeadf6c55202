// The command search path of the shell process.
#include "platform/search_path.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "common/find_binary.h"

namespace tolva::shell {

// Builds the colon-joined search path from the preferred install folders and the inherited PATH,
// and prepend_standard_paths puts it into the environment. Order is priority: the preferred
// folders that exist go first, then the old entries, unchecked for existence. With home "/home/u",
// old path "/usr/bin:/usr/local/bin" and only /usr/local/bin present, the result is
// "/usr/local/bin:/usr/bin".
std::optional<std::string> standard_search_path(const std::optional<std::string>& home,
                                                const std::optional<std::string>& old_path,
                                                const std::function<bool(const std::string&)>& is_folder) {
  std::vector<std::string> preferred;
  // A HOME that is empty or relative would put a folder relative to the working folder first.
  if (home && std::filesystem::path(*home).is_absolute()) {
    preferred.push_back((std::filesystem::path(*home) / ".local" / "bin").string());
  }
  preferred.push_back("/opt/homebrew/bin");
  preferred.push_back("/usr/local/bin");

  std::vector<std::string> entries;
  // Keeps the first occurrence, so a preferred folder also listed in the old PATH moves to the
  // front.
  auto add = [&entries](const std::string& entry) {
    for (const auto& seen : entries) {
      if (seen == entry) return;
    }
    entries.push_back(entry);
  };
  for (const auto& folder : preferred) {
    if (is_folder(folder)) add(folder);
  }
  if (old_path && !old_path->empty()) {
    for (const auto& entry : split_path_list(*old_path)) add(entry);
  }

  std::string joined;
  for (size_t i = 0; i < entries.size(); ++i) {
    // A HOME of "/a:b" would otherwise be read back as two folders, "/a" and "b/.local/bin".
    if (entries[i].find(':') != std::string::npos) return std::nullopt;
    if (i > 0) joined += ':';
    joined += entries[i];
  }
  return joined;
}

void prepend_standard_paths() {
  const char* home = std::getenv("HOME");
  const char* path = std::getenv("PATH");
  auto joined = standard_search_path(home ? std::optional<std::string>(home) : std::nullopt,
                                     path ? std::optional<std::string>(path) : std::nullopt,
                                     [](const std::string& folder) {
                                       // The error_code overload reports an unreadable folder as
                                       // false instead of throwing.
                                       std::error_code error;
                                       return std::filesystem::is_directory(folder, error);
                                     });
  if (joined) ::setenv("PATH", joined->c_str(), 1);
}

}  // namespace tolva::shell
