// Query date windows. Day arithmetic goes through the lexicon's total day-number rule, so no key
// can make it fail; keys themselves stay keys (whole months end on day 31 and the gate compares
// keys).
#include "vemora/recall/date_windows.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>

#include "common/unicode.h"
#include "vemora/lexicon/dates.h"
#include "vemora/recall/text_rules.h"

namespace tolva::vemora::recall {

namespace {

struct WordValue {
  std::string_view word;
  int value;
};

constexpr WordValue kMonths[] = {
    {"jan", 1},       {"january", 1},   {"январь", 1},   {"января", 1},   {"январе", 1},   {"feb", 2},
    {"february", 2},  {"февраль", 2},   {"февраля", 2},  {"феврале", 2},  {"mar", 3},      {"march", 3},
    {"март", 3},      {"марта", 3},     {"марте", 3},    {"apr", 4},      {"april", 4},    {"апрель", 4},
    {"апреля", 4},    {"апреле", 4},    {"may", 5},      {"май", 5},      {"мая", 5},      {"мае", 5},
    {"jun", 6},       {"june", 6},      {"июнь", 6},     {"июня", 6},     {"июне", 6},     {"jul", 7},
    {"july", 7},      {"июль", 7},      {"июля", 7},     {"июле", 7},     {"aug", 8},      {"august", 8},
    {"август", 8},    {"августа", 8},   {"августе", 8},  {"sep", 9},      {"sept", 9},     {"september", 9},
    {"сентябрь", 9},  {"сентября", 9},  {"сентябре", 9}, {"oct", 10},     {"october", 10}, {"октябрь", 10},
    {"октября", 10},  {"октябре", 10},  {"nov", 11},     {"november", 11}, {"ноябрь", 11}, {"ноября", 11},
    {"ноябре", 11},   {"dec", 12},      {"december", 12}, {"декабрь", 12}, {"декабря", 12}, {"декабре", 12}};

// "last", "past" and "previous" count as 1, and vague amounts get a fixed number: "couple" is 2,
// "few" and "several" are 3.
constexpr WordValue kCounts[] = {
    {"a", 1},         {"an", 1},       {"one", 1},     {"last", 1},     {"past", 1},      {"previous", 1},
    {"один", 1},      {"одну", 1},     {"прошлый", 1}, {"прошлую", 1},  {"two", 2},       {"couple", 2},
    {"два", 2},       {"две", 2},      {"пару", 2},    {"three", 3},    {"few", 3},       {"several", 3},
    {"три", 3},       {"несколько", 3}, {"four", 4},   {"четыре", 4},   {"five", 5},      {"пять", 5},
    {"six", 6},       {"шесть", 6},    {"seven", 7},   {"семь", 7},     {"eight", 8},     {"восемь", 8},
    {"nine", 9},      {"девять", 9},   {"ten", 10},    {"десять", 10},  {"eleven", 11},   {"одиннадцать", 11},
    {"twelve", 12},   {"двенадцать", 12}};

// The numbers must agree with weekday(), where Sunday is 0, because weekdays() subtracts one from
// the other.
constexpr WordValue kWeekdays[] = {
    {"sun", 0},     {"sunday", 0},     {"вс", 0},      {"воскресенье", 0}, {"воскресенья", 0}, {"mon", 1},
    {"monday", 1},  {"пн", 1},         {"понедельник", 1}, {"понедельника", 1}, {"tue", 2},     {"tues", 2},
    {"tuesday", 2}, {"вт", 2},         {"вторник", 2}, {"вторника", 2},    {"wed", 3},         {"wednesday", 3},
    {"ср", 3},      {"среда", 3},      {"среду", 3},   {"среды", 3},       {"thu", 4},         {"thur", 4},
    {"thurs", 4},   {"thursday", 4},   {"чт", 4},      {"четверг", 4},     {"четверга", 4},    {"fri", 5},
    {"friday", 5},  {"пт", 5},         {"пятница", 5}, {"пятницу", 5},     {"пятницы", 5},     {"sat", 6},
    {"saturday", 6}, {"сб", 6},        {"суббота", 6}, {"субботу", 6},     {"субботы", 6}};

// The word is trimmed and lower-cased, then compared as a whole: "Марта," finds "марта", while an
// ending that the table does not list finds nothing.
template <size_t Size>
std::optional<int> look_up(const WordValue (&table)[Size], std::string_view word) {
  std::string key = uni::to_lower(trim_non_alnum(word));
  for (const auto& e : table) {
    if (e.word == key) return e.value;
  }
  return std::nullopt;
}

template <class... Words>
bool is_one_of(std::string_view token, Words... words) {
  return ((token == words) || ...);
}

// 5 March 2024 becomes 20240305. Keys sort like the dates they stand for, so windows can be
// compared and cut without conversion.
int64_t key(int64_t y, int64_t m, int64_t d) { return y * 10000 + m * 100 + d; }
// Goes through day numbers so that month and year ends carry over: one day before 20240301 is
// 20240229. Adding to the key directly would give keys that are no dates.
int64_t add_days(int64_t k, int64_t n) { return lex::day_key_from_number(lex::day_number(k) + n); }
// 0 = Sunday.
int weekday(int64_t k) { return static_cast<int>((((lex::day_number(k) + 4) % 7) + 7) % 7); }
// The result lies in 0 to 6 for negative input too: mod7(-2) is 5.
int64_t mod7(int64_t x) { return ((x % 7) + 7) % 7; }

// These range tests are false for an absent value, so a parse result can be passed in directly and
// dereferenced once the test holds.
bool is_day(std::optional<int64_t> v) { return v && *v >= 1 && *v <= 31; }
bool is_month(std::optional<int64_t> v) { return v && *v >= 1 && *v <= 12; }
bool is_year(std::optional<int64_t> v) { return v && *v >= 1900 && *v <= 2100; }

bool forms_date(int64_t y, int64_t m, int64_t d) {
  return lex::is_valid_date(lex::CivilDate{y, m, d});
}

// "21st" becomes "21"; a token without such an ending comes back unchanged.
std::string_view strip_ordinal(std::string_view t) {
  for (std::string_view suffix : {"st", "nd", "rd", "th"}) {
    while (t.ends_with(suffix)) t.remove_suffix(suffix.size());
  }
  return t;
}

// Empty parts are kept, so the number of parts is always one more than the number of dots. Callers
// use it to tell "1.5.2024" from "1.5".
std::vector<std::string_view> split_dots(std::string_view t) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= t.size(); ++i) {
    if (i == t.size() || t[i] == '.') {
      parts.push_back(t.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Reads the question as a row of lower-cased tokens, one pass per kind of expression. The passes
// share `dated_` and `used_`, so an expression read by an earlier pass is not read again with a
// guessed year. The tokens are views into `lower_`, so a parser must not be copied or moved.
class Parser {
 public:
  Parser(std::string_view question, std::optional<int64_t> as_of) : lower_(uni::to_lower(question)), t_(as_of) {
    // Trimmed at the ends of a token only: "01.05.2024?" loses the question mark and keeps the
    // dots that the date passes split on.
    static constexpr std::u32string_view kTrim = U"!\"'(),.:;?";
    for (auto chunk : split_white(lower_)) {
      auto tok = trim_chars(chunk, kTrim);
      if (!tok.empty()) tokens_.push_back(tok);
    }
  }

  std::vector<DateWindow> run() {
    // Dates with a written year come first. They need no as-of day, and the later passes rely on
    // what they record.
    dates_with_year_single();
    dates_with_year_multi();
    if (t_) {
      holidays();
      day_month_dot();
      day_month_tokens();
      month_after_preposition();
      if (has_token("сегодня", "today")) add(add_days(*t_, -1), *t_);
      if (has_token("вчера", "yesterday")) add(add_days(*t_, -2), *t_);
      // The English phrase is searched in the whole text because tokens are single words.
      if (has_token("позавчера", "позавчера") || lower_.find("day before yesterday") != std::string::npos) {
        add(add_days(*t_, -3), add_days(*t_, -1));
      }
      weekdays();
      periods();
    }
    // The first four windows stay, in the order of the passes, so dates written with a year win
    // over relative expressions.
    if (windows_.size() > 4) windows_.resize(4);
    return windows_;
  }

 private:
  // With an as-of day, a window that starts after it is dropped and one that runs past it is cut:
  // as of 20240310, the window 20240309 to 20240311 ends on 20240310. Equal windows are dropped
  // after the cut, since cutting can make two of them equal.
  void add(int64_t from, int64_t to) {
    if (t_) {
      if (*t_ < from) return;
      to = std::min(to, *t_);
    }
    DateWindow w{from, to};
    if (std::find(windows_.begin(), windows_.end(), w) != windows_.end()) return;
    windows_.push_back(w);
  }
  // One day of slack on each side of the named day.
  void add_day(int64_t y, int64_t m, int64_t d) {
    int64_t k = key(y, m, d);
    add(add_days(k, -1), add_days(k, 1));
  }
  void add_month(int64_t y, int64_t m) { add(key(y, m, 1), key(y, m, 31)); }

  // Past the last token this gives an empty view, which equals none of the words looked for, so
  // callers may look ahead without a bounds check.
  std::string_view tok(size_t i) const { return i < tokens_.size() ? tokens_[i] : std::string_view(); }
  bool has(size_t i) const { return i < tokens_.size(); }
  bool has_token(std::string_view a, std::string_view b) const {
    return std::any_of(tokens_.begin(), tokens_.end(), [&](std::string_view t) { return t == a || t == b; });
  }

  // This and the helpers built on it read `t_` unchecked; only the passes that run() starts with
  // an as-of day may call them.
  int64_t t_year() const { return *t_ / 10000; }
  int64_t t_month() const { return (*t_ / 100) % 100; }
  // The year of the most recent (m, d) on or before T.
  int64_t inferred_year(int64_t m, int64_t d) const { return key(t_year(), m, d) > *t_ ? t_year() - 1 : t_year(); }

  // The two words right after a day and month, or a month, or right before it, that place it in
  // the year before T's («1 марта прошлого года», «в марте прошлого года», «в прошлом году в марте»,
  // «march last year»), where the inferred year or the month rule would pick T's own year. The
  // expression runs from token `first` to token `last`.
  bool said_last_year(size_t first, size_t last) const {
    auto pair_is = [&](size_t j, std::string_view a, std::string_view b) { return tok(j) == a && tok(j + 1) == b; };
    if (pair_is(last + 1, "прошлого", "года") || pair_is(last + 1, "last", "year")) return true;
    // The check on `first` also keeps the unsigned subtraction from wrapping around.
    return first >= 2 && (pair_is(first - 2, "прошлом", "году") || pair_is(first - 2, "last", "year"));
  }
  int64_t year_of(int64_t m, int64_t d, size_t first, size_t last) const {
    return said_last_year(first, last) ? t_year() - 1 : inferred_year(m, d);
  }

  void dates_with_year_single() {
    for (auto t : tokens_) {
      std::optional<int64_t> y, m, d;
      // The length is tested first, so that reading positions 4 and 7 stays inside the token.
      if (t.size() == 10 && t[4] == '-' && t[7] == '-') {
        y = parse_signed_decimal(t.substr(0, 4));
        m = parse_signed_decimal(t.substr(5, 2));
        d = parse_signed_decimal(t.substr(8, 2));
      } else if (t.find('.') != std::string_view::npos) {
        auto parts = split_dots(t);
        if (parts.size() != 3) continue;
        d = parse_signed_decimal(parts[0]);
        m = parse_signed_decimal(parts[1]);
        y = parse_signed_decimal(parts[2]);
      } else {
        continue;
      }
      // The range tests stand before forms_date because they also establish that the three values
      // are present. A day such as 31.02.2024 passes the ranges and fails forms_date.
      if (is_day(d) && is_month(m) && is_year(y) && forms_date(*y, *m, *d)) {
        add_day(*y, *m, *d);
        dated_.insert({*y, *m});
      }
    }
  }

  // At each token the forms with a day are tried before month and year alone: "5 march 2024", then
  // "march 5th 2024", then "march 2024".
  void dates_with_year_multi() {
    for (size_t i = 0; i < tokens_.size(); ++i) {
      if (has(i + 2)) {
        auto d = parse_signed_decimal(tok(i));
        auto m = month_num_word(tok(i + 1));
        auto y = parse_signed_decimal(tok(i + 2));
        if (is_day(d) && m && is_year(y) && forms_date(*y, *m, *d)) {
          take_day(i, *y, *m, *d);
          continue;
        }
        // The year from the third place still applies; only month and day are read again, in
        // swapped order.
        m = month_num_word(tok(i));
        d = parse_signed_decimal(strip_ordinal(tok(i + 1)));
        if (m && is_day(d) && is_year(y) && forms_date(*y, *m, *d)) {
          take_day(i, *y, *m, *d);
          continue;
        }
      }
      if (has(i + 1)) {
        auto m = month_num_word(tok(i));
        auto y = parse_signed_decimal(tok(i + 1));
        // After "5 march 2024" was taken at the day, the loop reaches "march 2024" one token
        // later. The recorded month stops it from adding the whole of March next to the exact day.
        if (m && is_year(y) && !dated_.contains({*y, *m})) {
          add_month(*y, *m);
          dated_.insert({*y, *m});
          // Marking the month keeps month_after_preposition from reading "in march 2024" a second
          // time with a year inferred from the as-of day.
          used_.insert(i);
          used_.insert(i + 1);
        }
      }
    }
  }

  // Marks the two tokens of day and month, whichever comes first, so that the passes for dates
  // without a year skip them.
  void take_day(size_t i, int64_t y, int64_t m, int64_t d) {
    add_day(y, m, d);
    dated_.insert({y, m});
    used_.insert(i);
    used_.insert(i + 1);
  }

  // Two days on each side of the latest occurrence: as of 20240310, 14 February gives 20240212 to
  // 20240216, and 25 December gives 20231223 to 20231227.
  void holiday(int64_t m, int64_t d) {
    int64_t k = key(inferred_year(m, d), m, d);
    add(add_days(k, -2), add_days(k, 2));
  }

  bool mentions(std::string_view word) const { return lower_.find(word) != std::string::npos; }

  void holidays() {
    if (mentions("valentine")) holiday(2, 14);
    if (mentions("christmas") || mentions("рождеств")) holiday(12, 25);
    // The Russian word also stands for 7 January, so it yields two windows.
    if (mentions("рождеств")) holiday(1, 7);
    if (mentions("halloween") || mentions("хэллоуин")) holiday(10, 31);
    if (mentions("new year") || mentions("новый год") || mentions("нового год") || mentions("новом год")) {
      // In December the coming New Year is meant, otherwise the one that opened the current year.
      // As of 20241231 the window is 20241230 to 20241231; as of 20241210 it has not begun and
      // nothing is added; as of 20240310 it is 20231230 to 20240103.
      int64_t y = t_year() + (t_month() == 12 ? 1 : 0);
      int64_t from = key(y - 1, 12, 30);
      if (*t_ >= from) add(from, std::min(key(y, 1, 3), *t_));
    }
  }

  void day_month_dot() {
    for (size_t i = 0; i < tokens_.size(); ++i) {
      auto t = tokens_[i];
      if (t.find('.') == std::string_view::npos) continue;
      auto parts = split_dots(t);
      if (parts.size() != 2) continue;
      auto d = parse_signed_decimal(parts[0]);
      auto m = parse_signed_decimal(parts[1]);
      if (!is_day(d) || !is_month(m)) continue;
      // The expression is a single token, so it is both the first and the last.
      int64_t y = year_of(*m, *d, i, i);
      // The inferred year can lack the day: as of 20230310, "29.02" falls in 2023, which has no
      // such date, and gives no window.
      if (is_year(y) && forms_date(y, *m, *d)) {
        add_day(y, *m, *d);
        dated_.insert({y, *m});
      }
    }
  }

  // A written year means that dates_with_year_multi has already had its turn, so no year is
  // inferred next to it.
  bool year_follows(size_t i) const {
    auto v = has(i + 2) ? parse_signed_decimal(tok(i + 2)) : std::nullopt;
    return is_year(v);
  }

  // Day and month without a year: the inferred year (or last year's, when said), when it gives a
  // real date.
  bool take_inferred(size_t i, int64_t m, int64_t d) {
    int64_t y = year_of(m, d, i, i + 1);
    if (!forms_date(y, m, d)) return false;
    take_day(i, y, m, d);
    return true;
  }

  void day_month_tokens() {
    for (size_t i = 0; i + 1 < tokens_.size(); ++i) {
      // In "5 march 7 april" the first pair takes "march" along, so "march 7" is not read as
      // another date.
      if (used_.contains(i)) continue;
      auto n = parse_signed_decimal(tok(i));
      auto m = month_num_word(tok(i + 1));
      if (n && m && !year_follows(i) && is_day(n) && take_inferred(i, *m, *n)) continue;
      auto m2 = month_num_word(tok(i));
      auto d = parse_signed_decimal(strip_ordinal(tok(i + 1)));
      if (m2 && d && !year_follows(i) && is_day(d)) take_inferred(i, *m2, *d);
    }
  }

  // A month without a day counts only after one of the listed words, because a name such as "may"
  // is also an ordinary word.
  void month_after_preposition() {
    for (size_t i = 0; i + 1 < tokens_.size(); ++i) {
      if (used_.contains(i + 1)) continue;
      auto p = tok(i);
      if (!is_one_of(p, "in", "of", "в", "во", "за", "during", "last", "прошлом")) continue;
      auto m = month_num_word(tok(i + 1));
      if (!m) continue;
      const int64_t c = t_month();
      // As of March 2024, "in march" is March 2024, "last march" is March 2023, and "in may" is
      // May 2023, because May 2024 has not come yet.
      const bool back = said_last_year(i, i + 1) || ((p == "прошлом" || p == "last") ? *m >= c : *m > c);
      const int64_t y = back ? t_year() - 1 : t_year();
      if (!dated_.contains({y, *m})) add_month(y, *m);
      dated_.insert({y, *m});
    }
  }

  // A weekday counts only when one of the two tokens before it says which one is meant; a bare
  // weekday gives no window.
  void weekdays() {
    const int w = weekday(*t_);
    for (size_t i = 1; i < tokens_.size(); ++i) {
      auto day = weekday_word(tok(i));
      if (!day) continue;
      auto p = tok(i - 1);
      auto q = i >= 2 ? tok(i - 2) : std::string_view();
      const bool has_q = i >= 2;
      const bool last = is_one_of(p, "прошлый", "прошлую", "прошлое", "прошлой", "previous", "last", "past") ||
                        (has_q && is_one_of(q, "прошлый", "прошлую", "прошлое", "previous", "last"));
      const bool this_one = is_one_of(p, "on", "в", "во", "на", "this", "эту", "этот", "current", "сегодня") ||
                            (has_q && is_one_of(q, "этот", "this")) || (has_q && q == "эту" && !last);
      if (last) {
        int64_t k = mod7(w - *day);
        // "last" never means the as-of day itself, so the same weekday goes back a full week.
        if (k == 0) k = 7;
        int64_t t = add_days(*t_, -k);
        add(add_days(t, -1), add_days(t, 1));
        // "last monday" can mean the nearest one or the one a week before it, so both get a
        // window. As of a Wednesday these are T-3 to T-1 and T-10 to T-8. With k at 7 the first
        // window already lies a week back.
        if (k <= 6) add(add_days(t, -8), add_days(t, -6));
      } else if (this_one) {
        // The latest such day up to and including the as-of day: on a Wednesday, "on friday" goes
        // back mod7(3 - 5) = 5 days.
        int64_t t = add_days(*t_, -mod7(w - *day));
        add(add_days(t, -1), add_days(t, 1));
      }
    }
  }

  enum class Unit { Day, Week, Month, Year };

  static std::optional<Unit> unit_word(std::string_view t) {
    if (is_one_of(t, "day", "days", "дня", "дней", "день")) return Unit::Day;
    if (is_one_of(t, "week", "weeks", "неделю", "недели", "недель", "неделе")) return Unit::Week;
    if (is_one_of(t, "month", "months", "месяц", "месяца", "месяце", "месяцев")) return Unit::Month;
    if (is_one_of(t, "year", "years", "год", "лет", "года", "году")) return Unit::Year;
    return std::nullopt;
  }

  // Takes each unit word and looks at up to three tokens before it and one after it. The three
  // branches are tried in order: a point in the past ("ago"), the previous calendar unit, then a
  // span that ends at the as-of day.
  void periods() {
    const int64_t T = *t_;
    const int64_t Y = t_year();
    for (size_t i = 0; i < tokens_.size(); ++i) {
      auto unit = unit_word(tok(i));
      if (!unit) continue;
      const bool has_p = i >= 1, has_q = i >= 2, has_r = i >= 3;
      auto p = has_p ? tok(i - 1) : std::string_view();
      auto q = has_q ? tok(i - 2) : std::string_view();
      auto r = has_r ? tok(i - 3) : std::string_view();
      const bool ago = has(i + 1) && is_one_of(tok(i + 1), "ago", "back", "earlier", "назад");
      std::optional<int64_t> count;
      // "couple of weeks" has its count one token further back, before "of".
      if (has_p && p == "of") {
        if (has_q) count = small_count_word(q);
      } else if (has_p) {
        count = small_count_word(p);
      }
      // Without a count one unit is meant, as in «неделю назад».
      const int64_t n = count.value_or(1);
      const bool span = (has_p && is_one_of(p, "past", "last", "recent", "прошлую", "прошлый", "прошедшие",
                                            "последнюю")) ||
                        (has_p && p == "of" && has_q && has_r && is_one_of(r, "past", "last")) ||
                        (has_q && is_one_of(q, "последние", "past", "last", "за"));
      if (ago) {
        // The slack grows with the unit, as people round more over longer times: "3 weeks ago"
        // gives T-26 to T-16, "a month ago" T-44 to T-16, and "2 years ago" the whole calendar
        // year.
        switch (*unit) {
          case Unit::Day: add(add_days(T, -n - 2), add_days(T, -n + 2)); break;
          case Unit::Week: add(add_days(T, -7 * n - 5), add_days(T, -7 * n + 5)); break;
          case Unit::Month: add(add_days(T, -30 * n - 14), add_days(T, -30 * n + 14)); break;
          case Unit::Year: add(key(Y - n, 1, 1), key(Y - n, 12, 31)); break;
        }
      } else if (has_p && is_one_of(p, "прошлой", "прошлом", "previous", "last")) {
        // "last" stands in this branch and in the span rule, and this one is tried first: "last
        // month" is the previous calendar month, while "last 3 months" has the number before the
        // unit and becomes a span.
        switch (*unit) {
          case Unit::Day: break;
          // A fixed band of four days around the same day a week ago, whatever weekday the as-of
          // day is.
          case Unit::Week: add(add_days(T, -11), add_days(T, -3)); break;
          case Unit::Month: {
            // January steps back into December of the year before: as of 20240115 the window is
            // 20231201 to 20231231.
            int64_t m = t_month() == 1 ? 12 : t_month() - 1;
            int64_t y = t_month() == 1 ? Y - 1 : Y;
            add_month(y, m);
            break;
          }
          case Unit::Year: add(key(Y - 1, 1, 1), key(Y - 1, 12, 31)); break;
        }
      } else if (span) {
        // Spans end at the as-of day and start a little early: "past few days" counts 3 and starts
        // at T-5, "past couple of weeks" at T-17, "past month" at T-37.
        switch (*unit) {
          case Unit::Day: add(add_days(T, -n - 2), T); break;
          case Unit::Week: add(add_days(T, -7 * n - 3), T); break;
          case Unit::Month: add(add_days(T, -31 * n - 6), T); break;
          case Unit::Year: add(add_days(T, -366 * n), T); break;
        }
      }
    }
  }

  std::string lower_;
  std::optional<int64_t> t_;
  std::vector<std::string_view> tokens_;
  std::vector<DateWindow> windows_;
  // Year and month pairs that already have a window, for a day or for the whole month.
  std::set<std::pair<int64_t, int64_t>> dated_;
  // Positions in `tokens_` that a date expression has already taken.
  std::set<size_t> used_;
};

}  // namespace

std::optional<int> month_num_word(std::string_view word) { return look_up(kMonths, word); }

std::optional<int64_t> small_count_word(std::string_view word) {
  std::string key = uni::to_lower(trim_non_alnum(word));
  // Digits are tried first, and a number outside 1 to 365 ends the search without a look at the
  // word table.
  if (auto n = parse_signed_decimal(key)) {
    if (*n >= 1 && *n <= 365) return *n;
    return std::nullopt;
  }
  auto v = look_up(kCounts, key);
  return v ? std::optional<int64_t>(*v) : std::nullopt;
}

std::optional<int> weekday_word(std::string_view word) { return look_up(kWeekdays, word); }

std::vector<DateWindow> parse_query_date_windows(std::string_view question, std::optional<int64_t> as_of_key) {
  // Day arithmetic holds for the years 1 to 9999; an as-of key beyond them names no day.
  constexpr int64_t kFirstKey = 10101, kLastKey = 99991231;
  // A rejected key acts like an absent one: dates with a written year still give windows, not cut
  // at any day, and relative expressions give none.
  if (as_of_key && (*as_of_key < kFirstKey || *as_of_key > kLastKey)) as_of_key.reset();
  return Parser(question, as_of_key).run();
}

}  // namespace tolva::vemora::recall
