// Where tests find the source tree and the programs of the build, fixed when the tests are
// configured; TOLVA_SOURCE_DIR and TOLVA_BIN_DIR in the environment take precedence.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace tolva::testing {

inline std::filesystem::path source_dir() {
  if (const char* dir = std::getenv("TOLVA_SOURCE_DIR")) return dir;
  return TOLVA_TEST_SOURCE_DIR;
}

inline std::filesystem::path bin_dir() {
  if (const char* dir = std::getenv("TOLVA_BIN_DIR")) return dir;
  return TOLVA_TEST_BIN_DIR;
}

}  // namespace tolva::testing
