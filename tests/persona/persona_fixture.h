// A valid six-file persona "ada" in a temporary workspace: core files, seals.yaml, its anchor in
// the test-file key store and the witness node 1 in a real memory.db. Tests break one piece.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_workspace.h"

namespace tolva::persona::testing {

namespace fs = std::filesystem;

class PersonaFixture {
 public:
  PersonaFixture();

  const fs::path& root() const { return ws_.root(); }
  const fs::path& folder() const { return folder_; }

  void write(const std::string& file, const std::string& content) const;
  std::string read(const std::string& file) const;
  void remove(const std::string& file) const;

  // The three seal lines of the core as it stands on disk now.
  std::string seal_lines() const;
  void write_seals(const std::string& body) const;  // under the comment and "seals:" lines
  void set_anchor(const std::string& text) const;
  void remove_anchor() const;
  // Recreates memory.db with a nodes table; node 1 holds `text` (NULL when absent).
  void set_witness(const std::optional<std::string>& text) const;

 private:
  tolva::testing::TempWorkspace ws_;
  tolva::testing::ScopedEnv keystore_{"TOLVA_KEYSTORE", "test-file"};
  fs::path folder_;
};

}  // namespace tolva::persona::testing
