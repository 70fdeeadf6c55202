// A stand-in for the Devin CLI that speaks the Agent Client Protocol (fake_devin.py beside this
// file) put on PATH in a folder of its own, with its settings; it may ask permission for a tool
// before it answers.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/temp_workspace.h"

namespace tolva::shell {

// A folder holding the stand-in "devin" with its settings (see fake_devin.py), put first on PATH
// while it lives.
class FakeDevin {
 public:
  FakeDevin(const std::string& model, bool ask, const std::string& answer) {
    const std::filesystem::path program = folder_.path("devin");
    std::filesystem::copy_file(std::filesystem::path(TOLVA_TEST_SOURCE_DIR) / "tests/shell/fake_devin.py", program);
    ::chmod(program.c_str(), 0755);
    folder_.write("devin.json", nlohmann::json::array({model, ask, answer}).dump());
    const char* old = std::getenv("PATH");
    path_ = folder_.root().string() + ":" + (old ? old : "/usr/bin:/bin");
    path_env_.emplace("PATH", path_.c_str());
  }
  const std::filesystem::path& dir() const { return folder_.root(); }

 private:
  tolva::testing::TempWorkspace folder_;
  std::string path_;
  std::optional<tolva::testing::ScopedEnv> path_env_;
};

}  // namespace tolva::shell
