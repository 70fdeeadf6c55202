// PATH entries are compared component by component (so "/x/bin/" and "/x/bin" are the same
// folder): an absolute or relative start, then the non-empty segments other than ".", with a
// leading "." of a relative path kept.
#include "providers/tool_discovery.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/find_binary.h"

namespace tolva::providers {

namespace fs = std::filesystem;

namespace {

// "/x//bin/" gives "/", "x", "bin", and "./a/./b" gives ".", "a", "b". This is text only: ".."
// stays a component and links are not resolved, so "/x/../y" differs from "/y".
std::vector<std::string_view> path_components(std::string_view p) {
  std::vector<std::string_view> out;
  if (p.starts_with('/')) out.push_back("/");
  else if (p == "." || p.starts_with("./")) out.push_back(".");
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    std::string_view seg = p.substr(start, end - start);
    if (!seg.empty() && seg != ".") out.push_back(seg);
    // After the last segment this is one past the size, which ends the loop; a trailing slash
    // gives one more, empty segment that is skipped.
    start = end + 1;
  }
  return out;
}

bool same_folder(std::string_view a, std::string_view b) {
  return path_components(a) == path_components(b);
}

}  // namespace

std::optional<fs::path> rtk_binary() { return rtk_binary(BinarySearch::standard()); }

std::optional<fs::path> rtk_binary(const BinarySearch& search) {
  const char* switch_value = std::getenv("TOLVA_RTK");
  if (switch_value && std::string_view(switch_value) == "0") return std::nullopt;
  return find_binary("rtk", search);
}

// The new list starts from this process's PATH, not the command's, so call this before
// ensure_program_folder_in_path or the folder appended there is lost.
void ensure_rtk_in_path(proc::Command& command) {
  auto rtk = rtk_binary();
  if (!rtk || !rtk->has_parent_path()) return;
  const std::string dir = rtk->parent_path().string();

  std::vector<std::string> entries{dir};
  for (auto& entry : process_path_entries()) {
    // With rtk in "/opt/rtk", the entries "/usr/bin" and "/opt/rtk/" become "/opt/rtk:/usr/bin".
    if (!same_folder(entry, dir)) entries.push_back(std::move(entry));
  }
  std::string joined;
  for (size_t i = 0; i < entries.size(); ++i) {
    // A colon inside an entry would be read as two folders, so the function leaves before set_env.
    if (entries[i].find(':') != std::string::npos) return;
    if (i > 0) joined.push_back(':');
    joined += entries[i];
  }
  command.set_env("PATH", std::move(joined));
}

void ensure_program_folder_in_path(proc::Command& command) {
  if (!command.program.is_absolute() || !command.program.has_parent_path()) return;
  const std::string dir = command.program.parent_path().string();
  const std::optional<std::string> path = command.env_value("PATH");
  if (!path || dir.find(':') != std::string::npos) return;
  for (const std::string& entry : split_path_list(*path)) {
    if (same_folder(entry, dir)) return;
  }
  // An empty PATH gets the folder alone, because a leading colon would make an empty entry, which
  // lookups treat as the current directory.
  command.set_env("PATH", path->empty() ? dir : *path + ":" + dir);
}

std::optional<fs::path> find_office_mcp_binary() {
  if (auto own = own_executable_dir()) {
    fs::path beside = *own / "tolva-office-tools";
    std::error_code ec;
    // The error-code form turns a file system error into "not there", so the general search still
    // runs.
    if (fs::is_regular_file(beside, ec)) return beside;
  }
  return find_binary("tolva-office-tools");
}

}  // namespace tolva::providers
