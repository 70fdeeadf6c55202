// Day keys, dates written in texts, due dates of promises and the total day arithmetic.
#include <gtest/gtest.h>

#include "vemora/lexicon/dates.h"

namespace tolva::vemora::lex {
namespace {

TEST(Dates, DateKey) {
  struct Case {
    std::optional<std::string_view> text;
    int64_t key;
  };
  const Case cases[] = {
      {std::nullopt, -1},
      {"", -1},
      {"2024-5-1", -1},
      {"2024-02-30", -1},
      {"2023-02-29", -1},
      {"2024-02-29T00:00:00Z", 20240229},
      {"2024-05-17 10:00", 20240517},
      {"2024-05-1ж", -1},  // a non-ASCII character among the first ten
      {"0000-01-01", 101},
      {"2024-13-01", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(date_key(c.text), c.key) << (c.text ? *c.text : "(absent)");
}

TEST(Dates, DateInTextTakesTheReferenceYearForMonthDay) {
  struct Case {
    const char* text;
    int64_t today;
    std::optional<std::string> date;
  };
  const Case cases[] = {
      {"notes_2024_05_17.md", 20270101, "2024-05-17"},
      {"встреча 17.05.24", 20270101, "2024-05-17"},
      {"встреча 17.05.2023 в 10", 20270101, "2023-05-17"},
      {"отчёт 0517", 20250310, "2025-05-17"},
      {"отчёт 0517", 20310101, "2031-05-17"},
      {"отчёт 0517", -1, std::nullopt},  // no reference year, no guess
      {"1999-01-01", 20250101, std::nullopt},
      {"01.02.2023 then 2024-05-17", 20250101, "2024-05-17"},  // the first form decides
      {"2024_13_45", 20250101, "2024-13-45"},                    // copied as written
      {"код 1332", 20250101, std::nullopt},
      {"a0517b", 20250101, std::nullopt},
      {"", 20250101, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(date_in_text(c.text, c.today), c.date) << c.text;
}

TEST(Dates, ResolveDue) {
  struct Case {
    const char* promise;
    const char* base;
    std::optional<std::string> due;
  };
  // 2024-05-17 is a Friday.
  const Case cases[] = {
      {"сделаю завтра", "2024-05-17T10:00:00Z", "2024-05-18"},
      {"Послезавтра пришлю", "2024-05-17", "2024-05-19"},
      {"через 3 дня", "2024-05-17", "2024-05-20"},
      {"через 2 недели", "2024-05-17", "2024-05-31"},
      {"через 1 месяц", "2024-05-17", "2024-06-16"},
      {"в пятницу", "2024-05-17", "2024-05-24"},
      {"в понедельник", "2024-05-17", "2024-05-20"},
      {"в воскресенье", "2024-05-17", "2024-05-19"},
      // Tuesday is written with "во", and one day (or 21, 31 …) is "день": both are everyday Russian.
      {"сделаю во вторник", "2024-05-17", "2024-05-21"},
      {"Во вторник позвоню", "2024-05-21", "2024-05-28"},
      {"через 1 день", "2024-05-17", "2024-05-18"},
      {"через 21 день пришлю", "2024-05-17", "2024-06-07"},
      {"к 01.06", "2024-05-17", "2024-06-01"},
      {"к 1.06.25", "2024-05-17", "2025-06-01"},
      {"к 01.06.999", "2024-05-17", "0999-06-01"},
      {"к 31.02", "2024-05-17", std::nullopt},
      {"до 01.01", "2024-05-17", "2024-01-01"},  // before the base is still the date
      {"обновлю до 3.10", "2024-05-17", "2024-10-03"},
      {"сделаю завтра", "вчера", std::nullopt},
      {"сделаю завтра", "2024-05-1", std::nullopt},
      {"через 99999999999999 дней", "2024-05-17", std::nullopt},
      {"через 9999999999999999999 дней", "2024-05-17", std::nullopt},
      {"через 50000 месяц", "9000-01-01", std::nullopt},  // past the last representable year
      {"посмотрю как-нибудь", "2024-05-17", std::nullopt},
      {"к 31.12", "2024-12-31", "2024-12-31"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_due(c.promise, c.base), c.due) << c.promise << " / " << c.base;
}

TEST(Dates, DayArithmeticIsTotalAndKeysStayKeys) {
  EXPECT_EQ(day_number(19700101), 0);
  EXPECT_EQ(day_key_from_number(day_number(20240229) + 1), 20240301);
  EXPECT_EQ(day_key_from_number(day_number(20231231) + 1), 20240101);
  EXPECT_EQ(weekday_of_days(day_number(20240517)), 4);  // Friday
  // Raw fields out of range count on from the month's start: no failure, no normalised key.
  EXPECT_EQ(day_number(20250231), day_number(20250303));
  EXPECT_EQ(day_number(20241345), day_number(20250214));
  EXPECT_EQ(day_number(20240100) + 1, day_number(20240101));
  for (int64_t key : {int64_t{101}, int64_t{99999999}, int64_t{99991231}}) {
    int64_t n = day_number(key);
    EXPECT_EQ(day_number(day_key_from_number(n)), n) << key;
  }
  // Any 64-bit key converts (the sanitizer build would stop on an overflow).
  EXPECT_GT(day_number(INT64_MAX), day_number(99991231));
  EXPECT_LT(day_number(INT64_MIN), day_number(101));
}

}  // namespace
}  // namespace tolva::vemora::lex
