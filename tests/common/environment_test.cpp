// The environment reader: set values come back as they are, unset and non-UTF-8 ones are absent.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/environment.h"
#include "support/temp_workspace.h"

namespace tolva {
namespace {

using testing::ScopedEnv;

TEST(Environment, TextOfSetValidValuesOnly) {
  struct Case {
    const char* value;
    std::optional<std::string> expected;
  } cases[] = {
      {nullptr, std::nullopt},
      {"", ""},
      {"  ключ с пробелами ", "  ключ с пробелами "},
      {"bad\xFF", std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv env("TOLVA_ENVIRONMENT_TEST", c.value);
    EXPECT_EQ(env_text("TOLVA_ENVIRONMENT_TEST"), c.expected) << (c.value ? c.value : "(unset)");
  }
}

}  // namespace
}  // namespace tolva
