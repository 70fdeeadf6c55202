// The permission bits of a file as tests compare them (0600, 0700); 0 when the file is missing.
#pragma once

#include <sys/stat.h>

#include <filesystem>

namespace tolva::testing {

inline mode_t mode_of(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

}  // namespace tolva::testing
