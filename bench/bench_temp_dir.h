// The private temporary folder of one benchmark program's stores: made on first use and removed
// with everything in it when the program exits (static destruction, so no exit handler can see
// the path after it is gone). Each program uses one prefix.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

#include "common/files.h"

inline const std::filesystem::path& bench_temp_dir(std::string_view prefix) {
  static const std::shared_ptr<tolva::PrivateTempDir> dir = [prefix] {
    auto made = tolva::PrivateTempDir::create(prefix);
    if (!made) std::abort();
    return *made;
  }();
  return dir->path();
}
