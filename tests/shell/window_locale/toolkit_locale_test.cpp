// The window toolkit started on a Russian desktop, in a process of its own (GTK takes the locale
// once, at its first start): texts follow the desktop's locale, numbers keep the point, so report
// totals, settings and tool arguments read and write one form whatever the desktop's language.
#include <gtest/gtest.h>
#include <langinfo.h>

#include <clocale>
#include <cstdlib>

#include "office/number_text.h"
#include "platform/gtk/toolkit_start.h"
#include "support/russian_locale.h"
#include "support/temp_workspace.h"

namespace tolva::shell {
namespace {

using tolva::testing::kRussianLocale;
using tolva::testing::RussianLocale;
using tolva::testing::ScopedEnv;
using tolva::testing::TempWorkspace;

TEST(ToolkitStart, NumbersKeepTheirPointOnARussianDesktop) {
  TempWorkspace ws;
  RussianLocale russian(ws.path("locales"));
  if (!russian.available()) GTEST_SKIP() << "no Russian locale and no localedef to make one";
  ScopedEnv desktop("LC_ALL", kRussianLocale);

  ASSERT_TRUE(start_window_toolkit());

  EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), kRussianLocale);  // the toolkit took the desktop's
  EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), kRussianLocale);
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  EXPECT_STREQ(nl_langinfo(RADIXCHAR), ".");
  EXPECT_EQ(office::two_decimals(1234.5), "1234.50");
  EXPECT_EQ(std::strtod("0.25", nullptr), 0.25);
}

}  // namespace
}  // namespace tolva::shell
