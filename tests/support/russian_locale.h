// A Russian locale for tests of number formats (it writes a decimal comma): the machine's own
// "ru_RU.UTF-8" when it has one, else one compiled with localedef into a folder of the test's and
// reached through LOCPATH for the life of the object.
#pragma once

#include <locale.h>

#include <filesystem>
#include <optional>

#include "support/temp_workspace.h"

namespace tolva::testing {

inline constexpr const char* kRussianLocale = "ru_RU.UTF-8";

class RussianLocale {
 public:
  explicit RussianLocale(const std::filesystem::path& folder);
  RussianLocale(const RussianLocale&) = delete;
  RussianLocale& operator=(const RussianLocale&) = delete;

  // False when neither the machine nor localedef gives one (no locale sources installed).
  bool available() const { return available_; }
  // newlocale of the Russian locale for the categories of `mask`; the caller frees it.
  static locale_t open(int mask);

 private:
  std::optional<ScopedEnv> locpath_;
  bool available_ = false;
};

}  // namespace tolva::testing
