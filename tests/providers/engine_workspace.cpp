/*
 * Gives each engine test a private environment by pointing the key store and HOME into a temporary
 * workspace, clearing the provider variables, and undoing all of it on destruction.
 */
#include "engine_workspace.h"

#include <gtest/gtest.h>

#include "keystore/keystore.h"
#include "support/fake_path.h"

namespace tolva::testing {

EngineWorkspace::EngineWorkspace() {
  set_env("TOLVA_KEYSTORE", "test-file");
  fs::create_directories(ws_.path("home"));
  fs::create_directories(ws_.path("agents"));
  set_env("HOME", ws_.path("home").c_str());
  // A null value removes the variable, so keys set on the developer's machine cannot make an
  // engine look ready.
  for (const char* name : {"OPENAI_API_KEY", "TOLVA_OPENAI_BASE_URL", "KAVRA_API_KEY", "TOLVA_ACCESS_KEY",
                           "YANDEX_API_KEY", "YANDEX_FOLDER_ID", "DEEPSEEK_API_KEY", "TOLVA_WARM_DAEMON"}) {
    set_env(name, nullptr);
  }
}

// The order matters when a variable was set twice: undoing the older change first would leave the
// newer one's saved value behind.
EngineWorkspace::~EngineWorkspace() {
  while (!env_.empty()) env_.pop_back();
}

void EngineWorkspace::store(std::string_view account, std::string_view value) const {
  auto saved = keystore::save(root(), account, value);
  // A fatal assertion returns from this function only; the calling test goes on, already marked as
  // failed.
  ASSERT_TRUE(saved) << account << ": " << saved.error();
}

fs::path EngineWorkspace::add_agent(std::string_view name, std::string_view body) const {
  return write_script(ws_.path("agents") / name, body);
}

BinarySearch EngineWorkspace::search() const { return BinarySearch{{ws_.path("agents")}}; }

void EngineWorkspace::set_env(const char* name, const char* value) {
  env_.push_back(std::make_unique<ScopedEnv>(name, value));
}

}  // namespace tolva::testing
