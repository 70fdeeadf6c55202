// Shared set-up of the quota tests: a persona directory inside a temporary data root, a fixed
// local time zone, a private key store under the root and none of the caller's provider keys.
#pragma once

#include <ctime>
#include <memory>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/find_binary.h"
#include "common/time_format.h"
#include "support/temp_workspace.h"

namespace tolva::quota::test {

namespace fs = std::filesystem;

inline TimePoint at(std::string_view rfc3339) {
  auto t = parse_rfc3339(rfc3339);
  EXPECT_TRUE(t.has_value()) << rfc3339;
  return t.value_or(TimePoint{});
}

// Sets TZ for the life of the object and makes the C library read it.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) : env_(std::make_unique<testing::ScopedEnv>("TZ", tz)) { ::tzset(); }
  ~ScopedTimeZone() {
    env_.reset();
    ::tzset();
  }

 private:
  std::unique_ptr<testing::ScopedEnv> env_;
};

class QuotaTest : public ::testing::Test {
 protected:
  QuotaTest() : tz_("UTC"), home_(ws_.path("personas/ava")) {
    for (const char* name : {"OPENAI_API_KEY", "TOLVA_OPENAI_BASE_URL", "KAVRA_API_KEY", "TOLVA_ACCESS_KEY",
                             "YANDEX_API_KEY", "YANDEX_FOLDER_ID", "DEEPSEEK_API_KEY", "TOLVA_WARM_DAEMON"}) {
      env_.push_back(std::make_unique<testing::ScopedEnv>(name, nullptr));
    }
    env_.push_back(std::make_unique<testing::ScopedEnv>("TOLVA_KEYSTORE", "test-file"));
    fs::create_directories(ws_.path("home"));
    env_.push_back(std::make_unique<testing::ScopedEnv>("HOME", ws_.path("home").c_str()));
  }

  const fs::path& root() const { return ws_.root(); }
  const fs::path& home() const { return home_; }
  // No agent program is found anywhere.
  BinarySearch no_programs() const { return BinarySearch{{ws_.path("no-programs")}}; }

  testing::TempWorkspace ws_;
  ScopedTimeZone tz_;
  fs::path home_;
  std::vector<std::unique_ptr<testing::ScopedEnv>> env_;
};

}  // namespace tolva::quota::test
