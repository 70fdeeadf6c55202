// A workspace for the engine tests: a private key store ("test-file" backend under the
// workspace), a temporary HOME, none of the provider variables of the caller's environment, and a
// folder of fake agent programs that the tests hand to the code as its search list.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "common/find_binary.h"
#include "support/temp_workspace.h"

namespace tolva::testing {

class EngineWorkspace {
 public:
  EngineWorkspace();
  ~EngineWorkspace();  // restores the environment, the latest change first
  EngineWorkspace(const EngineWorkspace&) = delete;
  EngineWorkspace& operator=(const EngineWorkspace&) = delete;

  const fs::path& root() const { return ws_.root(); }
  // Saves a key store value; the test fails when saving does.
  void store(std::string_view account, std::string_view value) const;
  // Writes a /bin/sh script named `name` into the agents folder.
  fs::path add_agent(std::string_view name, std::string_view body = "exit 0\n") const;
  // The agents folder as the only place programs are looked up.
  BinarySearch search() const;
  // Sets an environment variable for the life of the workspace.
  void set_env(const char* name, const char* value);

 private:
  TempWorkspace ws_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace tolva::testing
