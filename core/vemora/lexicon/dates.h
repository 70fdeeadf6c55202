// Calendar dates in text: day keys (year·10000 + month·100 + day, −1 for "no date"), dates written
// inside texts, and the due dates of Russian promises. Pure functions, safe from any thread. Day
// arithmetic goes through day numbers computed by a total rule, so no key, however malformed, can
// make it fail; keys themselves are never normalised.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::vemora::lex {

struct CivilDate {
  int64_t year = 0;
  int64_t month = 0;
  int64_t day = 0;
};

// A real calendar date (month 1–12, day valid for the month, year 0–9999).
bool is_valid_date(const CivilDate& d);
// Exactly ten bytes "YYYY-MM-DD" of ASCII digits forming a real date.
std::optional<CivilDate> parse_ymd(std::string_view ten_bytes);
// "%Y-%m-%d" with a four-digit, zero-padded year.
std::string format_ymd(const CivilDate& d);

// Days since 1970-01-01 of the raw fields (days-from-civil); defined for every input, also for
// fields out of range (2024-13-45 counts on past the end of the year).
int64_t days_from_civil(int64_t year, int64_t month, int64_t day);
CivilDate civil_from_days(int64_t days);
// Day number of a day key's raw fields, and the day key of a day number.
int64_t day_number(int64_t day_key);
int64_t day_key_from_number(int64_t days);
// 0 = Monday … 6 = Sunday.
int weekday_of_days(int64_t days);

// The day key of the first ten characters of a text, or −1.
int64_t date_key(std::optional<std::string_view> text);

// The first date written in the text as "%Y-%m-%d", tried in order: 2024-05-17 / 2024_05_17,
// 17.05.24 / 17.05.2024, then a four-digit month-day such as 0517, which takes the year of
// `reference_day_key` (the caller's today; no year, so no date, when the key is not positive).
// Groups are copied as written, not validated.
std::optional<std::string> date_in_text(std::string_view text, int64_t reference_day_key);

// The due date of a promise counted from the date at the start of `base` ("завтра", "через 2
// недели", "в пятницу", "к 01.06" …), or nothing.
std::optional<std::string> resolve_due(std::string_view promise, std::string_view base);

}  // namespace tolva::vemora::lex
