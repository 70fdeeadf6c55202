// Whether a folder lies inside a git working tree. Persona folders inside a repository are sample
// material: they get no vault, so their memory is never encrypted or rewritten. Reads the file
// system only; safe from any thread.
#pragma once

#include <filesystem>

namespace tolva::vault {

// folder/.git is a directory holding a regular HEAD file, or a file whose text, after leading
// white space, begins with "gitdir:" (a worktree or submodule link).
bool is_git_repo_dir(const std::filesystem::path& folder);

// The canonical path or one of its ancestors is a git repository folder; false when the path
// cannot be made canonical.
bool inside_git_repo(const std::filesystem::path& path);

}  // namespace tolva::vault
