// The git working-tree test used to decide whether a persona folder gets a vault.
#include "vault/git_tree.h"

#include "common/files.h"
#include "common/unicode.h"

namespace tolva::vault {

namespace fs = std::filesystem;

bool is_git_repo_dir(const fs::path& folder) {
  std::error_code ec;
  const fs::path git = folder / ".git";
  // A .git directory is judged by its HEAD alone, so an empty one does not count and the link-file
  // test below is not tried.
  if (fs::is_directory(git, ec)) return fs::is_regular_file(git / "HEAD", ec);
  if (!fs::is_regular_file(git, ec)) return false;
  auto text = read_file(git);
  if (!text) return false;
  // Text that is not valid UTF-8 is treated as empty, which fails the prefix test.
  std::string_view rest = uni::trim_start(utf8::is_valid(*text) ? std::string_view(*text) : "");
  return rest.size() >= 7 && rest.starts_with("gitdir:");
}

bool inside_git_repo(const fs::path& path) {
  std::error_code ec;
  // Resolving symlinks first means the walk climbs the folder's real ancestors.
  fs::path p = fs::canonical(path, ec);
  if (ec) return false;
  while (true) {
    if (is_git_repo_dir(p)) return true;
    if (p == p.root_path() || !p.has_parent_path()) return false;
    p = p.parent_path();
  }
}

}  // namespace tolva::vault
