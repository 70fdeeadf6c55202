// Finds an external program (an agent, a tool, the office tool server) the way the system
// expects: next to its own executable first, then along PATH, then in the usual per-user and
// system folders. Stateless and thread-safe: everything is looked up afresh at each call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva {

// The folders find_binary looks in, in order. standard() builds the system's list afresh from
// the environment; tests build their own so that "not found" holds on any machine.
struct BinarySearch {
  std::vector<std::filesystem::path> dirs;

  static BinarySearch standard();
};

// The path of a regular file named `name` in the first folder of the search list, or none.
// A name with a folder part ("./x", "bin/x", "/usr/bin/x") that names an existing regular file
// is returned as it is. Executable permission is not checked.
std::optional<std::filesystem::path> find_binary(std::string_view name);
// The same rule over the given folders only.
std::optional<std::filesystem::path> find_binary(std::string_view name, const BinarySearch& search);

// The folder of the running program's executable, when it can be determined.
std::optional<std::filesystem::path> own_executable_dir();

// The entries of a PATH-style list, split at ':' (empty entries kept).
std::vector<std::string> split_path_list(std::string_view list);

// The entries of this process's PATH; none when PATH is unset or not valid UTF-8.
std::vector<std::string> process_path_entries();

}  // namespace tolva
