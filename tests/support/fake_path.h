// Fake executables for tests: small /bin/sh scripts written into a folder of the test's own,
// which FakePath puts first on PATH for its life (the old PATH comes back afterwards).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tolva::testing {

namespace fs = std::filesystem;

// Writes "#!/bin/sh\n" + body to `file` (creating its folder) with mode 0755; returns the path.
fs::path write_script(const fs::path& file, std::string_view body);

class FakePath {
 public:
  FakePath();                          // a fresh temporary folder, removed afterwards
  explicit FakePath(fs::path folder);  // an existing folder of the caller's, left in place
  ~FakePath();
  FakePath(const FakePath&) = delete;
  FakePath& operator=(const FakePath&) = delete;

  const fs::path& dir() const { return dir_; }
  // Writes the script `name` into the folder and returns its path.
  fs::path add(std::string_view name, std::string_view body) const;

 private:
  void put_first_on_path();

  fs::path dir_;
  bool owned_ = false;
  bool had_path_ = false;
  std::string old_path_;
};

}  // namespace tolva::testing
