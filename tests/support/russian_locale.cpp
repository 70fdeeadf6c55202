/*
 * Looks for the machine's own locale first and compiles one only when that fails. Both probes go
 * through open(), the same call the tests make later.
 */
#include "support/russian_locale.h"

#include "common/process.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tolva::testing {

namespace {

bool loads() {
  const locale_t locale = RussianLocale::open(LC_ALL_MASK);
  if (locale == locale_t{}) return false;
  freelocale(locale);
  return true;
}

}  // namespace

locale_t RussianLocale::open(int mask) {
#if defined(__SANITIZE_ADDRESS__)
  __lsan::ScopedDisabler glibc_keeps_the_search_path;  // newlocale keeps its copy of LOCPATH
#endif
  return newlocale(mask, kRussianLocale, locale_t{});
}

RussianLocale::RussianLocale(const std::filesystem::path& folder) {
  if (loads()) {
    available_ = true;
    return;
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  proc::Command make("/usr/bin/localedef");
  make.args = {"-i", "ru_RU", "-f", "UTF-8", (folder / kRussianLocale).string()};
  (void)proc::run(make);
  // LOCPATH has to be set before the second probe, because newlocale searches there; that probe,
  // not localedef's result, decides available_.
  locpath_.emplace("LOCPATH", folder.c_str());
  available_ = loads();
}

}  // namespace tolva::testing
