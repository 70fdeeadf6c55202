// Recent windows, reference clock and recent-time questions.
#include "vemora/context/recent_window.h"

#include <charconv>
#include <cstdlib>
#include <ctime>

#include "common/unicode.h"
#include "vemora/lexicon/chars.h"
#include "vemora/lexicon/dates.h"
#include "vemora/lexicon/decimal.h"

namespace tolva::vemora::context {

namespace {

std::string quoted(std::string_view input) {
  std::string out = "«";
  out += input;
  out += "»";
  return out;
}

std::optional<int64_t> two_digit_field(std::string_view s, size_t at) {
  if (!lex::is_ascii_digit(static_cast<unsigned char>(s[at])) || !lex::is_ascii_digit(static_cast<unsigned char>(s[at + 1]))) {
    return std::nullopt;
  }
  return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

std::optional<Minute> parse_date_minute(std::string_view date_text, int64_t hour, int64_t minute) {
  auto d = lex::parse_ymd(date_text);
  if (!d) return std::nullopt;
  return lex::days_from_civil(d->year, d->month, d->day) * 1440 + hour * 60 + minute;
}

constexpr std::string_view kRecentPhrases[] = {
    "только что",         "где мы остановились",   "на чём остановились", "на чем остановились",
    "где остановились",   "последняя просьба",     "последнюю просьбу",   "последний запрос",
    "последняя задача",   "последнее сообщение",   "последнее поручение", "что делали сегодня",
    "что мы делали сегодня", "что сегодня делали", "чем занимались сегодня", "сегодня вечером",
    "этим вечером",       "сегодня утром",         "что сейчас делали",   "что мы сейчас делали",
    "что было последним", "what did we just",      "just now",            "latest request",
    "last request",       "last thing",            "where did we leave off", "where were we",
    "what did we do today", "what were we doing",  "this evening",        "tonight",
    "earlier today",
};
static_assert(std::size(kRecentPhrases) == 33);

bool keeps_in_token(char32_t c) { return lex::is_alnum(c) || c == '-' || c == '.' || c == '/' || c == '_'; }

std::string_view strip_token(std::string_view segment) {
  return lex::trim_if(segment, [](char32_t c) { return !keeps_in_token(c); });
}

}  // namespace

Result<RecentWindow> parse_recent_window(std::string_view input) {
  std::string s = uni::ascii_lower(uni::trim(input));
  if (s.empty()) return fail("--recent: пустое окно");
  if (lex::only_digits(s)) {
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size()) return fail("--recent: слишком большое N " + quoted(input));
    if (n == 0) return fail("--recent: N должно быть > 0");
    return RecentWindow{RecentWindow::Kind::Count, static_cast<int64_t>(std::min<uint64_t>(n, kMaxWindowCount))};
  }
  std::string_view unit_char = utf8::suffix(s, 1);
  int64_t unit = 0;
  if (unit_char == "d") unit = 1440;
  else if (unit_char == "h") unit = 60;
  else if (unit_char == "m") unit = 1;
  else if (unit_char == "w") unit = 10080;
  else return fail("--recent: неизвестная единица в " + quoted(input) + " (d|h|m|w)");
  std::string_view rest = uni::trim(std::string_view(s).substr(0, s.size() - 1));
  auto value = lex::parse_signed_decimal(rest);
  if (!value) return fail("--recent: ожидается Nd|Nh|Nm|Nw|N, получено " + quoted(input));
  if (*value <= 0) return fail("--recent: окно должно быть > 0, получено " + quoted(input));
  int64_t minutes = 0;
  if (__builtin_mul_overflow(*value, unit, &minutes)) return fail("--recent: окно " + quoted(input) + " слишком велико");
  return RecentWindow{RecentWindow::Kind::Minutes, std::min(minutes, kMaxWindowMinutes)};
}

std::optional<RecentWindow> recent_window_from_env() {
  const char* raw = std::getenv("VEMO_RECENT");
  if (!raw || uni::trim(raw).empty()) return std::nullopt;
  auto w = parse_recent_window(raw);
  if (!w) return std::nullopt;
  return *w;
}

std::optional<Minute> parse_ts(std::string_view text) {
  std::string_view t = uni::trim(text);
  std::string head(utf8::prefix(t, 16));
  for (char& c : head) {
    if (c == ' ') c = 'T';
  }
  if (head.size() == 16 && head[10] == 'T' && head[13] == ':') {
    auto hour = two_digit_field(head, 11);
    auto minute = two_digit_field(head, 14);
    if (hour && minute && *hour < 24 && *minute < 60) {
      if (auto m = parse_date_minute(std::string_view(head).substr(0, 10), *hour, *minute)) return m;
    }
  }
  if (t.size() >= 10) return parse_date_minute(t.substr(0, 10), 23, 59);
  return std::nullopt;
}

std::string format_minute(Minute t) {
  int64_t days = t >= 0 ? t / 1440 : -((-t + 1439) / 1440);
  int64_t in_day = t - days * 1440;
  auto two = [](int64_t v) {
    std::string out = v < 10 ? "0" : "";
    out += std::to_string(v);
    return out;
  };
  return lex::format_ymd(lex::civil_from_days(days)) + "T" + two(in_day / 60) + ":" + two(in_day % 60);
}


RefClock RefClock::resolve(std::optional<std::string_view> as_of, std::optional<std::string_view> reference,
                           const Clock& clock) {
  RefClock out = [&] {
    if (as_of) {
      if (auto t = parse_ts(*as_of)) return fixed(*t);
    }
    if (reference) {
      if (auto t = parse_ts(*reference)) return fixed(*t);
    }
    std::time_t now = std::chrono::system_clock::to_time_t(clock.now());
    std::tm local{};
    localtime_r(&now, &local);
    Minute utc = static_cast<Minute>(now >= 0 ? now / 60 : -((-now + 59) / 60));
    return RefClock::now(utc + static_cast<Minute>(local.tm_gmtoff / 60), utc);
  }();
  if (as_of && as_of->size() > 9) out.as_of_bound_ = std::string(*as_of);
  return out;
}

// Every source kind is stamped in UTC (ingest falls back to UTC too), so under Now every kind is
// measured against UTC and recent windows compare one time base.
Minute RefClock::time_for(std::string_view) const { return utc_; }

std::string RefClock::hi_bound(std::string_view source_kind) const {
  Minute t = time_for(source_kind) + (fixed_ ? 0 : 2);
  return format_minute(t) + ":99~";
}

std::string RefClock::lower_bound(const RecentWindow& window, std::string_view source_kind) const {
  if (window.kind == RecentWindow::Kind::Count) return "0";
  return format_minute(time_for(source_kind) - window.value);
}

bool in_minutes_window(const RefClock& clock, int64_t minutes, std::string_view source_kind,
                       std::string_view at_utc) {
  if (at_utc.empty()) return false;
  std::string lo = format_minute(clock.time_for(source_kind) - minutes);
  std::string hi = clock.hi_bound(source_kind);
  if (const auto& bound = clock.as_of_bound(); bound && at_utc >= std::string_view(*bound)) return false;
  return std::string_view(lo) <= at_utc && at_utc <= std::string_view(hi);
}

bool is_recent_meta_query(std::string_view question) {
  std::string lower = uni::to_lower(question);
  bool phrase = false;
  for (auto p : kRecentPhrases) phrase |= lower.find(p) != std::string::npos;
  if (!phrase) return false;

  size_t pos = 0;
  size_t start = 0;
  auto judge = [](std::string_view raw) -> std::optional<bool> {
    std::string_view segment = strip_token(raw);
    bool digit = false;
    bool letter = false;
    for (char c : segment) {
      digit |= c >= '0' && c <= '9';
      letter |= (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    if (digit && letter) return false;
    if (segment.empty()) return std::nullopt;
    if (segment.find('/') != std::string_view::npos) return false;
    if (segment.size() <= 2) return std::nullopt;
    if (segment.ends_with(".md") || segment.ends_with(".rs") || segment.ends_with(".py")) return false;
    return std::nullopt;
  };
  while (pos <= question.size()) {
    size_t at = pos;
    bool boundary = pos == question.size();
    if (!boundary) boundary = uni::is_space(utf8::next(question, pos));
    if (boundary) {
      if (auto verdict = judge(question.substr(start, at - start)); verdict && !*verdict) return false;
      if (at == question.size()) break;
      start = pos;
    }
  }
  return true;
}

}  // namespace tolva::vemora::context
