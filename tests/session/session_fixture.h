// A workspace for summoning and sessions: the supplied covenant, the test-file key store, a fixed
// clock, and a complete summoning form that tests change one field of.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "session/summon.h"
#include "support/temp_workspace.h"

namespace tolva::session::testing {

namespace fs = std::filesystem;

inline constexpr std::string_view kCovenant = "covenant:\n  - служить честно\n  - беречь тайны\n";

class SessionTest : public ::testing::Test {
 public:
  SessionTest();

  const fs::path& root() const { return ws_.root(); }
  fs::path persona(const std::string& name = "ada") const { return root() / "personas" / name; }
  static SummonInput form(const std::string& name = "ada");
  // Summons the form and fails the test when that fails.
  SummonOutcome summon_ok(const SummonInput& input);

  tolva::testing::TempWorkspace ws_;
  tolva::testing::ScopedEnv keystore_{"TOLVA_KEYSTORE", "test-file"};
  ManualClock clock_;
};

}  // namespace tolva::session::testing
