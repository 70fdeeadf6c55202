// Formatting and parsing of UTC times with gmtime_r/timegm; no locale is involved.
#include "common/time_format.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace tolva {

// Rounds down to the whole second, also before 1970: half a second before the epoch gives
// 23:59:59, not 00:00:00.
std::string format_utc(TimePoint t, const char* pattern) {
  std::time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[128];
  // strftime returns 0 when the text and its terminator exceed the buffer, so an overlong result
  // comes back as an empty string.
  size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

std::tm local_calendar(TimePoint t) {
  // localtime_r reads the zone only once per process; tzset reads TZ (or the system's zone file)
  // again when it changed.
  ::tzset();
  const std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

// Has the same 128-byte limit as format_utc, and picks up a changed time zone through
// local_calendar.
std::string format_local(TimePoint t, const char* pattern) {
  const std::tm tm = local_calendar(t);
  char buf[128];
  size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

std::string utc_stamp(TimePoint t) { return format_utc(t, "%Y-%m-%dT%H:%M:%SZ"); }

std::string file_stamp(TimePoint t) { return format_utc(t, "%Y%m%dT%H%M%SZ"); }

std::string rfc3339_utc(TimePoint t, bool fraction) {
  std::string out = format_utc(t, "%Y-%m-%dT%H:%M:%S");
  if (fraction) {
    // Subtracting the floored second leaves 0 to 999999 even before 1970, so there is no sign and
    // six digits suffice. Finer digits are cut, not rounded: .123456789 prints as .123456.
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                      t - std::chrono::floor<std::chrono::seconds>(t))
                      .count();
    char buf[32];
    std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(micros));
    out += buf;
  }
  out += "+00:00";
  return out;
}

std::string rfc3339_utc_exact(TimePoint t) {
  std::string out = format_utc(t, "%Y-%m-%dT%H:%M:%S");
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - std::chrono::floor<std::chrono::seconds>(t))
                   .count();
  if (nanos != 0) {
    char buf[32];
    // Tries the shortest form first: 120000000 ns gives .120, 123456000 gives .123456, and 1 gives
    // .000000001.
    if (nanos % 1000000 == 0) {
      std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(nanos / 1000000));
    } else if (nanos % 1000 == 0) {
      std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(nanos / 1000));
    } else {
      std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
    }
    out += buf;
  }
  out += "+00:00";
  return out;
}

namespace {

// Reads exactly `count` ASCII digits, with no sign or space allowed; `out` is left unchanged on
// failure.
bool read_digits(std::string_view s, size_t pos, size_t count, int& out) {
  if (pos + count > s.size()) return false;
  int value = 0;
  for (size_t i = 0; i < count; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  return true;
}

}  // namespace

std::optional<TimePoint> parse_rfc3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The size check must come before the direct indexing: 19 is the length of the date and time up
  // to the seconds, so s[4] to s[16] then exist.
  if (!read_digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !read_digits(s, 5, 2, month) ||
      s[7] != '-' || !read_digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
      !read_digits(s, 11, 2, hour) || s[13] != ':' || !read_digits(s, 14, 2, minute) ||
      s[16] != ':' || !read_digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  // A day the month lacks (30 February, 31 April) names no instant; timegm would carry it into
  // the next month.
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  // Second 60 is let through for leap seconds; timegm carries it, so 23:59:60 becomes 00:00:00 of
  // the next day.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  size_t pos = 19;
  long long nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    // The first digit is worth 100000000 ns and each later one a tenth of that: ".12" gives
    // 100000000 + 20000000. After nine digits the scale is 0, so further digits are read but
    // dropped.
    long long scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (scale > 0) nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  int offset_minutes = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    // read_digits proves only that the two hour digits exist, so the colon's position needs its
    // own bounds check.
    if (!read_digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !read_digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset_minutes = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    // A time without a zone is refused rather than taken as UTC.
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  std::time_t secs = timegm(&tm);
  // The clock counts nanoseconds in 64 bits, from about 1678 to 2261; a time outside that (less a
  // day for the offset) cannot be held, so it reads as no time rather than a wrapped one.
  constexpr std::time_t kHeld =
      std::chrono::duration_cast<std::chrono::seconds>(TimePoint::duration::max()).count() - 86400;
  // The largest offset, 23:59, is 86340 seconds, so the day held back covers the offset and the
  // fraction added below.
  if (secs > kHeld || secs < -kHeld) return std::nullopt;
  // The text gives local time, so the offset is subtracted: 12:00 at +05:30 is 330 minutes ahead
  // and becomes 06:30 UTC.
  auto t = std::chrono::system_clock::from_time_t(secs) - std::chrono::minutes(offset_minutes);
  return t + std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(nanos));
}

}  // namespace tolva
