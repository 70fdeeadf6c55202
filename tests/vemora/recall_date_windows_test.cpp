// Date windows read from questions, against the as-of key 20250312 (a Wednesday) unless a case
// says otherwise.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vemora/recall/date_windows.h"

namespace tolva::vemora::recall {
namespace {

using Windows = std::vector<DateWindow>;

struct Case {
  const char* question;
  std::optional<int64_t> as_of;
  Windows expected;
};

constexpr int64_t T = 20250312;

class DateWindows : public ::testing::TestWithParam<Case> {};

TEST_P(DateWindows, ReadsTheQuestion) {
  const auto& c = GetParam();
  EXPECT_EQ(parse_query_date_windows(c.question, c.as_of), c.expected) << c.question;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DateWindows,
    ::testing::Values(
        // Dates that carry their year; March 2024 is not added again once a day of it is dated.
        Case{"что было 15 марта 2024", T, {{20240314, 20240316}}},
        Case{"2024-02-29", T, {{20240228, 20240301}}}, Case{"2023-02-29", T, {}}, Case{"2024-13-01", T, {}},
        Case{"march 15th 2024?", T, {{20240314, 20240316}}},
        Case{"что в марте 2024", T, {{20240301, 20240331}}},
        // An as-of key outside the years 1 to 9999 counts as none: relative words read nothing
        // (and no day arithmetic overflows), dates with their year are still read.
        Case{"last month weeks ago", INT64_MAX, {}}, Case{"в прошлом месяце", INT64_MIN, {}},
        Case{"3 дня назад", 100000101, {}}, Case{"что было 15 марта 2024 вчера", INT64_MAX, {{20240314, 20240316}}},
        // Months without a year, cut at the as-of key.
        Case{"в марте", T, {{20250301, 20250312}}}, Case{"в прошлом марте", T, {{20240301, 20240331}}},
        Case{"в прошлом месяце", T, {{20250201, 20250231}}}, Case{"в прошлом году", T, {{20240101, 20241231}}},
        Case{"in january", 20250115, {{20250101, 20250115}}},
        // A month or a day said with "прошлого года" / "last year" right after it, or "в прошлом
        // году" / "last year" right before it, lies in the year before the as-of key's, not in its
        // own; "в прошлом году" and "last year" still name that whole year too.
        Case{"что было в марте прошлого года", T, {{20240301, 20240331}}},
        Case{"in march last year", T, {{20240301, 20240331}, {20240101, 20241231}}},
        Case{"1 марта прошлого года", T, {{20240229, 20240302}}},
        Case{"10.03 прошлого года", T, {{20240309, 20240311}}},
        Case{"march 10th last year", T, {{20240309, 20240311}, {20240101, 20241231}}},
        Case{"в марте, прошлого года", T, {{20240301, 20240331}}},
        Case{"в прошлом году в марте", T, {{20240301, 20240331}, {20240101, 20241231}}},
        Case{"в прошлом году, 1 марта", T, {{20240229, 20240302}, {20240101, 20241231}}},
        Case{"last year in march", T, {{20240301, 20240331}, {20240101, 20241231}}},
        // Today, yesterday and the day before.
        Case{"вчера", T, {{20250310, 20250312}}}, Case{"позавчера", T, {{20250309, 20250311}}},
        Case{"the day before yesterday", T, {{20250310, 20250312}, {20250309, 20250311}}},
        Case{"что сегодня", T, {{20250311, 20250312}}},
        // Weekdays need a marker and a word before them.
        Case{"в пятницу", T, {{20250306, 20250308}}},
        Case{"в прошлую пятницу", T, {{20250306, 20250308}, {20250227, 20250301}}},
        Case{"в среду", T, {{20250311, 20250312}}}, Case{"в прошлую среду", T, {{20250304, 20250306}}},
        Case{"пятница", T, {}}, Case{"что пятница", T, {}},
        // Periods.
        Case{"3 дня назад", T, {{20250307, 20250311}}}, Case{"за последние 2 недели", T, {{20250223, 20250312}}},
        Case{"на прошлой неделе", T, {{20250301, 20250309}}}, Case{"2 weeks ago", T, {{20250221, 20250303}}},
        Case{"past month", T, {{20250203, 20250312}}}, Case{"last month", T, {{20250201, 20250231}}},
        Case{"500 дней назад", T, {{20250309, 20250312}}}, Case{"a year ago", T, {{20240101, 20241231}}},
        Case{"last month", 20250110, {{20241201, 20241231}}},
        // Holidays.
        Case{"на Хэллоуин", T, {{20241029, 20241102}}},
        Case{"на Рождество", T, {{20241223, 20241227}, {20250105, 20250109}}},
        Case{"на Новый год", T, {{20241230, 20250103}}}, Case{"на Новый год", 20241215, {}},
        Case{"on new year", 20241231, {{20241230, 20241231}}},
        // Days and months without a year; a decimal reads as day and month.
        Case{"15.03", T, {{20240314, 20240316}}}, Case{"11.03", T, {{20250310, 20250312}}}, Case{"3.5", T, {{20240502, 20240504}}},
        Case{"20 марта", T, {{20240319, 20240321}}}, Case{"10 марта", T, {{20250309, 20250311}}},
        // Windows after the as-of key are dropped; without one only dated expressions count.
        Case{"2025-12-31", T, {}}, Case{"15.03.2024", std::nullopt, {{20240314, 20240316}}},
        Case{"вчера", std::nullopt, {}}, Case{"2025-12-31", std::nullopt, {{20251230, 20260101}}},
        // Five distinct dates: the first four created stay.
        Case{"2024-01-10 2024-02-10 2024-03-10 2024-04-10 2024-05-10", T,
             {{20240109, 20240111}, {20240209, 20240211}, {20240309, 20240311}, {20240409, 20240411}}}));

TEST(DateWords, ReadMonthsCountsAndWeekdays) {
  EXPECT_EQ(month_num_word("«Марта»,"), 3);
  EXPECT_EQ(month_num_word("Sept"), 9);
  EXPECT_EQ(month_num_word("мартовский"), std::nullopt);
  EXPECT_EQ(small_count_word("пару"), 2);
  EXPECT_EQ(small_count_word("+7"), 7);
  EXPECT_EQ(small_count_word("365"), 365);
  EXPECT_EQ(small_count_word("366"), std::nullopt);
  EXPECT_EQ(small_count_word("0"), std::nullopt);
  EXPECT_EQ(small_count_word("несколько"), 3);
  EXPECT_EQ(weekday_word("Воскресенье!"), 0);
  EXPECT_EQ(weekday_word("thurs"), 4);
  EXPECT_EQ(weekday_word("today"), std::nullopt);
}

}  // namespace
}  // namespace tolva::vemora::recall
