// Day keys, dates in text and due dates of promises.
#include "vemora/lexicon/dates.h"

#include <charconv>

#include "common/regex.h"
#include "common/unicode.h"

namespace tolva::vemora::lex {

namespace {

// Converts between YYYY-MM-DD text, integer day keys such as 20240315 and day counts from
// 1970-01-01, and reads dates out of free text. days_from_civil and civil_from_days are inverses,
// and the weekday and offset arithmetic rests on them. resolve_due parses its base date, turns it
// into a day count, adds the offset a Russian phrase asks for and formats the result, with these
// two limits keeping the year to four digits.
constexpr int64_t kMinDays = -719528;        // 0000-01-01
constexpr int64_t kMaxDays = 2932896;        // 9999-12-31

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Rounds down where C++ division rounds towards zero: -1 / 12 is 0, but floor_div(-1, 12) is -1.
// Dates before the epoch and months below 1 depend on this.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::optional<int64_t> parse_ascii_number(std::string_view digits) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  // from_chars accepts a leading minus, so this check is what refuses "-5".
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  return value;
}

std::string two_digits(int64_t v) {
  std::string out = v < 10 ? "0" : "";
  out += std::to_string(v);
  return out;
}

std::optional<std::string> format_days(int64_t days) {
  if (days < kMinDays || days > kMaxDays) return std::nullopt;
  return format_ymd(civil_from_days(days));
}

// base + offset days, when both stay inside the representable years.
std::optional<std::string> add_days(int64_t base_days, int64_t offset) {
  // Bounding the offset first keeps the sum below from overflowing; format_days then checks the
  // resulting day itself.
  if (offset > kMaxDays - kMinDays || offset < -(kMaxDays - kMinDays)) return std::nullopt;
  return format_days(base_days + offset);
}

}  // namespace

bool is_valid_date(const CivilDate& d) {
  // The month must be checked before it is used as an index into kDays.
  if (d.year < 0 || d.year > 9999 || d.month < 1 || d.month > 12 || d.day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int64_t limit = kDays[d.month - 1] + (d.month == 2 && is_leap(d.year) ? 1 : 0);
  return d.day <= limit;
}

std::optional<CivilDate> parse_ymd(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto y = parse_ascii_number(s.substr(0, 4));
  auto m = parse_ascii_number(s.substr(5, 2));
  auto d = parse_ascii_number(s.substr(8, 2));
  if (!y || !m || !d) return std::nullopt;
  CivilDate date{*y, *m, *d};
  if (!is_valid_date(date)) return std::nullopt;
  return date;
}

std::string format_ymd(const CivilDate& d) {
  std::string year = std::to_string(d.year);
  while (year.size() < 4) year.insert(year.begin(), '0');
  return year + "-" + two_digits(d.month) + "-" + two_digits(d.day);
}

int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // Fold any month into 1..12 first so the rule below sees an ordinary month.
  y += floor_div(m - 1, 12);
  // Month 14 becomes month 2 of the next year, and month 0 becomes month 12 of the year before.
  m = m - 1 - floor_div(m - 1, 12) * 12 + 1;
  // Counts years from March, so January and February belong to the previous year and a leap day
  // falls at the year's end.
  y -= m <= 2;
  int64_t era = floor_div(y, 400);
  int64_t yoe = y - era * 400;
  // Day of the March-based year from 0: 1 March gives 0 and 1 January gives 306.
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days; 719468 is the number of days from 0000-03-01 to
  // 1970-01-01.
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(int64_t z) {
  z += 719468;
  int64_t era = floor_div(z, 146097);
  int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365, so the last day of a leap year does not spill
  // into the next year.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February were counted with the previous March-based year, so they get the year
  // back here.
  return CivilDate{y + (m <= 2), m, d};
}

int64_t day_number(int64_t key) {
  // Keys come from year·10000 + month·100 + day; split them back without normalising anything.
  int64_t year = key / 10000;
  int64_t month = (key / 100) % 100;
  int64_t day = key % 100;
  return days_from_civil(year, month, day);
}

int64_t day_key_from_number(int64_t days) {
  CivilDate d = civil_from_days(days);
  return d.year * 10000 + d.month * 100 + d.day;
}

int weekday_of_days(int64_t days) {
  // 1970-01-01 was a Thursday (3 when Monday is 0).
  return static_cast<int>(((days % 7) + 7 + 3) % 7);
}

int64_t date_key(std::optional<std::string_view> text) {
  if (!text) return -1;
  std::string_view first = utf8::prefix(*text, 10);
  // Ten characters must also be ten bytes, which rules out non-ASCII text. A longer timestamp is
  // fine, as only its date part is read.
  if (first.size() != 10) return -1;
  auto d = parse_ymd(first);
  if (!d) return -1;
  return d->year * 10000 + d->month * 100 + d->day;
}

std::optional<std::string> date_in_text(std::string_view text, int64_t reference_day_key) {
  static const Regex dashed = Regex::constant("(20\\d\\d)[-_](\\d\\d)[-_](\\d\\d)");
  static const Regex dotted = Regex::constant("\\b(\\d\\d)\\.(\\d\\d)\\.(20\\d\\d|\\d\\d)\\b");
  static const Regex month_day = Regex::constant("\\b(0[1-9]|1[0-2])(0[1-9]|[12]\\d|3[01])\\b");
  // There is no word boundary in this pattern, so a date inside a name matches too:
  // "log2024_03_15" gives "2024-03-15".
  if (auto m = dashed.find(text)) return m->str(1) + "-" + m->str(2) + "-" + m->str(3);
  if (auto m = dotted.find(text)) {
    // Two-digit years are placed in the 2000s, so "05.03.24" becomes "2024-03-05".
    std::string year = m->group(3).size() == 4 ? std::string() : std::string("20");
    year += m->group(3);
    return year + "-" + m->str(2) + "-" + m->str(1);
  }
  // A bare month and day such as "0315" needs a year from the reference; the -1 that date_key
  // returns for no date stops here.
  if (reference_day_key <= 0) return std::nullopt;
  if (auto m = month_day.find(text)) {
    std::string year = std::to_string(reference_day_key / 10000);
    while (year.size() < 4) year.insert(year.begin(), '0');
    return year + "-" + m->str(1) + "-" + m->str(2);
  }
  return std::nullopt;
}

std::optional<std::string> resolve_due(std::string_view promise, std::string_view base) {
  auto base_date = parse_ymd(base.substr(0, std::min<size_t>(10, base.size())));
  if (!base_date) return std::nullopt;
  int64_t base_days = days_from_civil(base_date->year, base_date->month, base_date->day);
  std::string text = uni::to_lower(promise);

  // Must come before the next test, because "послезавтра" contains "завтра".
  if (text.find("послезавтра") != std::string::npos) return add_days(base_days, 2);
  if (text.find("завтра") != std::string::npos) return add_days(base_days, 1);

  // "день" as well: one day, or 21, 31 …, is "через 1 день", which "дн" does not begin.
  static const Regex in_period = Regex::constant("через (\\d+) (дн|дня|дней|день|недел|месяц)");
  if (auto m = in_period.find(text)) {
    auto n = parse_ascii_number(m->group(1));
    if (!n) return std::nullopt;
    // A month counts as a flat 30 days and the forms of "день" as 1, so "через 2 недели" adds 14
    // days.
    int64_t unit = m->group(2) == "недел" ? 7 : m->group(2) == "месяц" ? 30 : 1;
    // Checked by division before the product is formed, so a huge count cannot overflow.
    if (*n > (kMaxDays - kMinDays) / unit) return std::nullopt;
    return add_days(base_days, *n * unit);
  }

  // "во вторник" is how Tuesday is said; "в вторник" is never written.
  static const Regex on_weekday =
      Regex::constant("во? (понедельник|вторник|среду|четверг|пятницу|субботу|воскресенье)");
  if (auto m = on_weekday.find(text)) {
    static constexpr std::string_view kDays[] = {"понедельник", "вторник", "среду",      "четверг",
                                                 "пятницу",     "субботу", "воскресенье"};
    int target = 0;
    for (int i = 0; i < 7; ++i) {
      if (m->group(1) == kDays[i]) target = i;
    }
    // From a Wednesday (2) to Monday (0) this gives 5. A result of 0 means the base day's own
    // weekday, which is taken as a week later.
    int ahead = ((target - weekday_of_days(base_days)) % 7 + 7) % 7;
    return add_days(base_days, ahead == 0 ? 7 : ahead);
  }

  // Tried last, so a relative phrase or a weekday wins over a numeric date in the same promise.
  static const Regex by_date = Regex::constant("(\\d\\d?)\\.(\\d\\d)(?:\\.(\\d{2,4}))?");
  if (auto m = by_date.find(text)) {
    auto day = parse_ascii_number(m->group(1));
    auto month = parse_ascii_number(m->group(2));
    std::optional<int64_t> year = base_date->year;
    if (m->matched(3)) {
      year = parse_ascii_number(m->group(3));
      // "5.03.24" means 2024; without a year the base date's year stands.
      if (year && *year < 100) *year += 2000;
    }
    if (!day || !month || !year) return std::nullopt;
    CivilDate due{*year, *month, *day};
    if (!is_valid_date(due)) return std::nullopt;
    return format_ymd(due);
  }
  return std::nullopt;
}

}  // namespace tolva::vemora::lex
