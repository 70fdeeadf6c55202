// Recall options and reference dates.
#include "vemora/recall/options.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "common/unicode.h"
#include "vemora/lexicon/dates.h"
#include "vemora/recall/text_rules.h"

namespace tolva::vemora::recall {

namespace {

// The value of a variable that is set and valid UTF-8.
std::optional<std::string_view> env_value(const char* name) {
  const char* raw = std::getenv(name);
  if (!raw) return std::nullopt;
  std::string_view v(raw);
  if (!utf8::is_valid(v)) return std::nullopt;
  return v;
}

std::string normalised(std::string_view v) { return uni::ascii_lower(uni::trim(v)); }

bool starts_char(std::string_view text, size_t at) {
  return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

int64_t key_of(const std::tm& tm) {
  return static_cast<int64_t>(tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

std::vector<std::string_view> split_any(std::string_view text, std::string_view seps) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || seps.find(text[i]) != std::string_view::npos) {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

bool default_on_switch(const char* name) {
  auto v = env_value(name);
  if (!v) return true;
  std::string s = normalised(*v);
  return !(s == "0" || s == "no" || s == "off" || s == "false");
}

bool opt_in_switch(const char* name) {
  auto v = env_value(name);
  if (!v) return false;
  std::string s = normalised(*v);
  return s == "1" || s == "on" || s == "yes" || s == "true";
}

std::optional<double> env_float(const char* name, bool trimmed) {
  auto v = env_value(name);
  if (!v) return std::nullopt;
  std::string text(trimmed ? uni::trim(*v) : *v);
  if (text.empty()) return std::nullopt;
  // strtod would also skip leading blanks and accept hexadecimal forms; allow only a plain
  // decimal number with an optional sign, fraction and exponent.
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')) return std::nullopt;
  }
  char* end = nullptr;
  double d = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<float> env_float32(const char* name, bool trimmed) {
  auto d = env_float(name, trimmed);
  if (!d || std::fabs(*d) > std::numeric_limits<float>::max()) return std::nullopt;
  return static_cast<float>(*d);
}

std::optional<uint64_t> env_unsigned(const char* name) {
  auto v = env_value(name);
  if (!v || v->empty() || uni::trim(*v).size() != v->size()) return std::nullopt;
  return parse_unsigned_option(*v);
}

double name_idf_max_df() {
  auto v = env_float("VEMO_NAME_IDF_MAX_DF", true);
  if (v && *v > 0.0 && *v <= 1.0) return *v;
  return 0.15;
}

std::optional<int64_t> as_of_key_of(std::string_view text) {
  if (text.size() < 10) return std::nullopt;
  for (size_t at : {4u, 5u, 7u, 8u}) {
    if (!starts_char(text, at)) return std::nullopt;
  }
  if (text.size() > 10 && !starts_char(text, 10)) return std::nullopt;
  auto year = parse_signed_decimal(text.substr(0, 4));
  auto month = parse_signed_decimal(text.substr(5, 2));
  auto day = parse_signed_decimal(text.substr(8, 2));
  if (!year || !month || !day) return std::nullopt;
  return *year * 10000 + *month * 100 + *day;
}

std::optional<int64_t> query_date_key_of(std::string_view text) {
  if (text.size() < 10 || !starts_char(text, 10)) return std::nullopt;
  std::string digits;
  for (char c : text.substr(0, 10)) {
    if (c != '-') digits += c;
  }
  auto v = parse_signed_decimal(digits);
  if (!v || *v < 19000102) return std::nullopt;
  return v;
}

std::string_view excluded_marks(bool historical) {
  return historical ? "('erased')" : "('superseded','erased')";
}

RecallOptions read_recall_options(const RecallQuery& query, const Clock& clock) {
  RecallOptions o;
  o.k = query.limit == 0 ? 12 : query.limit;

  if (auto v = env_value("VEMO_SNIPPET_CHARS")) {
    if (auto n = parse_unsigned_option(*v); n && *n >= 40 && *n <= 16000) o.snippet_width = static_cast<size_t>(*n);
  }
  if (auto v = env_value("VEMO_ASOF_TS"); v && v->size() >= 10) {
    o.as_of_text = std::string(*v);
    o.env_as_of_key = as_of_key_of(*v);
  }
  if (query.now) o.query_date_key = query_date_key_of(*query.now);
  if (opt_in_switch("VEMO_LIVE_NOW")) {
    std::time_t t = std::chrono::system_clock::to_time_t(clock.now());
    std::tm local{};
    if (localtime_r(&t, &local)) o.live_date_key = key_of(local);
  }
  o.as_of_key = o.env_as_of_key ? o.env_as_of_key : o.query_date_key ? o.query_date_key : o.live_date_key;

  if (auto v = env_value("VEMO_EXCLUDE_SESSIONS")) {
    for (auto chunk : split_any(*v, ",\n")) {
      auto t = uni::trim(chunk);
      if (!t.empty()) o.excluded_sessions.emplace(t);
    }
  }
  if (auto v = env_value("VEMO_EXCLUDE_IDS")) {
    for (auto chunk : split_any(*v, ",")) {
      if (auto id = parse_signed_decimal(uni::trim(chunk))) o.excluded_ids.insert(*id);
    }
  }
  if (auto v = env_value("VEMO_SER_CAP")) {
    if (auto n = parse_unsigned_option(*v)) o.series_cap = static_cast<unsigned>(*n == 0 ? 1 : *n > 32 ? 32 : *n);
  }
  o.historical = opt_in_switch("VEMO_HISTORICAL");
  o.filler_stop = default_on_switch("VEMO_FILLER_STOP");
  o.semantic = default_on_switch("VEMO_SEM");
  o.temporal_window = default_on_switch("VEMO_TEMPORAL_WINDOW");
  o.two_anchor = default_on_switch("VEMO_TWO_ANCHOR");
  if (auto v = env_float32("VEMO_VEC_SIMCUT", false)) o.vec_simcut = *v;
  // A rank constant of 0 or below would divide by zero or give the first places negative weights.
  if (auto v = env_float("VEMO_VEC_K", false); v && *v > 0.0) o.vec_k = *v;
  if (auto v = env_float("VEMO_VEC_MULT", false)) o.vec_mult = *v;
  o.file_cap = default_on_switch("VEMO_FILE_CAP");
  o.exchange = opt_in_switch("VEMO_EXCHANGE");
  o.native_events = default_on_switch("VEMO_NATIVE_EVENTS");
  o.event_slots = env_unsigned("VEMO_EVENT_SLOTS");
  o.sem_lens = opt_in_switch("VEMO_SEM_LENS");
  if (auto v = env_value("VEMO_RECENCY_HALFLIFE_DAYS")) {
    std::string s = normalised(*v);
    if (!(s == "0" || s == "no" || s == "off" || s == "false")) {
      if (auto d = env_float("VEMO_RECENCY_HALFLIFE_DAYS", true); d && *d > 0.0) o.halflife_days = *d;
    }
  }
  o.debug = env_value("VEMO_DEBUG").has_value();
  return o;
}

int64_t today_key(const RecallOptions& options, const Clock& clock) {
  if (options.env_as_of_key) return *options.env_as_of_key;
  if (options.query_date_key) return *options.query_date_key;
  auto now = clock.now();
  if (now < std::chrono::system_clock::time_point{}) return 19700101;
  auto days = std::chrono::floor<std::chrono::days>(now).time_since_epoch().count();
  return lex::day_key_from_number(days);
}

RecallViews open_views(Conn& conn, const RecallServices& services, const std::optional<TopicOpts>& topic_opts,
                       bool digest_switch, std::string_view question) {
  RecallViews v;
  if (digest_switch && services.digests) v.digest = services.digests->open_view(conn);
  if (topic_opts && services.topics) v.topic = services.topics->context(conn, *topic_opts, question);
  return v;
}

}  // namespace tolva::vemora::recall
