// A fresh temporary folder per test, removed with everything in it when the object goes away.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::testing {

namespace fs = std::filesystem;

class TempWorkspace {
 public:
  TempWorkspace();
  ~TempWorkspace();
  TempWorkspace(const TempWorkspace&) = delete;
  TempWorkspace& operator=(const TempWorkspace&) = delete;

  const fs::path& root() const { return root_; }
  fs::path path(std::string_view relative) const { return root_ / relative; }

  // Writes a file (creating parent folders) and returns its path.
  fs::path write(std::string_view relative, std::string_view content) const;
  std::string read(std::string_view relative) const;

 private:
  fs::path root_;
};

// Every path below `dir`, relative to it and sorted: what a test compares to see that nothing
// was moved, added or removed.
std::vector<std::string> relative_tree(const fs::path& dir);

// Sets an environment variable for the life of the object and restores the old value after.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value);  // nullptr unsets
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_old_ = false;
  std::string old_;
};

}  // namespace tolva::testing
