// Reading the environment options of one recall.
#include "vemora/recall_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <vector>

#include "common/environment.h"
#include "common/unicode.h"
#include "vemora/lexicon/chars.h"
#include "vemora/lexicon/decimal.h"

namespace tolva::vemora {

namespace {

// Turns the text of environment variables into the plain values one recall works with.
// read_recall_settings gathers them from the ranked reader, the recent-window reader and a few
// helpers declared elsewhere. Both readers rely on the small parsers further down, which answer
// "absent" for text they cannot use, so a default from the settings structs stays in place unless
// a usable value arrives. Nothing is remembered between calls.
std::string normalised(std::string_view v) { return uni::ascii_lower(uni::trim(v)); }

std::vector<std::string_view> split_any(std::string_view text, std::string_view seps) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // The loop runs one step past the last byte so that the end of the text closes the final piece.
  // Empty pieces are kept: "a,,b" gives "a", "" and "b". The pieces are views into `text`, which
  // must outlive them.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || seps.find(text[i]) != std::string_view::npos) {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

RankedSettings read_ranked() {
  RankedSettings o;
  if (auto v = env_text("VEMO_SNIPPET_CHARS")) {
    // A width outside the range is dropped, not clamped: 20 leaves snippet_width absent instead of
    // becoming 40.
    if (auto n = lex::parse_unsigned_option(*v); n && *n >= 40 && *n <= 16000) o.snippet_width = static_cast<size_t>(*n);
  }
  if (auto v = env_text("VEMO_ASOF_TS"); v && v->size() >= 10) {
    // The key must be taken before the next line moves the string away. The text is kept even when
    // no key can be read from it.
    o.env_as_of_key = as_of_key_of(*v);
    o.as_of_text = std::move(*v);
  }
  o.live_now = opt_in_switch("VEMO_LIVE_NOW");
  if (auto v = env_text("VEMO_EXCLUDE_SESSIONS")) {
    for (auto chunk : split_any(*v, ",\n")) {
      auto t = uni::trim(chunk);
      if (!t.empty()) o.excluded_sessions.emplace(t);
    }
  }
  if (auto v = env_text("VEMO_EXCLUDE_IDS")) {
    for (auto chunk : split_any(*v, ",")) {
      if (auto id = lex::parse_signed_decimal(uni::trim(chunk))) o.excluded_ids.insert(*id);
    }
  }
  if (auto v = env_text("VEMO_SER_CAP")) {
    // Clamped, unlike the snippet width: 0 becomes 1, 8 stays and 50 becomes 32. Clamping before
    // the cast keeps a huge number from wrapping.
    if (auto n = lex::parse_unsigned_option(*v)) o.series_cap = static_cast<unsigned>(*n == 0 ? 1 : *n > 32 ? 32 : *n);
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
  // An off word, a number of 0 or below and an unparsable text all leave halflife_days absent.
  if (auto v = env_text("VEMO_RECENCY_HALFLIFE_DAYS"); v && !is_off_word(normalised(*v))) {
    if (auto d = env_float("VEMO_RECENCY_HALFLIFE_DAYS", true); d && *d > 0.0) o.halflife_days = *d;
  }
  // Presence is enough here: "0" turns debug on too, unlike the switches around it.
  o.debug = env_text("VEMO_DEBUG").has_value();
  o.coverage = default_on_switch("VEMO_COVERAGE");
  if (auto v = env_float("VEMO_NAME_IDF_MAX_DF", true); v && *v > 0.0 && *v <= 1.0) o.name_idf_max_df = *v;
  if (const char* raw = std::getenv("VEMO_HEAD_DECAY_MODE")) o.head_decay_floor = normalised(raw) == "combo_floor";
  // Clamped, so 1.7 counts as 1.0. env_float has already refused NaN, which std::clamp would let
  // through.
  if (auto alpha = env_float("VEMO_HEAD_SLOW_ALPHA", true)) o.slow_alpha = std::clamp(*alpha, 0.0, 1.0);
  if (auto hl = env_float("VEMO_HEAD_SLOW_HL_DAYS", true); hl && *hl > 0.0) o.slow_halflife_days = *hl;
  if (auto confident = env_float32("VEMO_VEC_CONFIDENT", false)) o.vec_confident = *confident;
  o.file_vec_slots = env_unsigned("VEMO_FILE_VEC_SLOTS");
  if (auto sim = env_float32("VEMO_FILE_VEC_MIN_SIM", false)) o.file_vec_min_sim = *sim;
  o.fill_budget = opt_in_switch("VEMO_FILL_BUDGET");
  return o;
}

RecentSettings read_recent() {
  RecentSettings o;
  o.historical = opt_in_switch("VEMO_HISTORICAL");
  for (const auto& item : env_list("VEMO_EXCLUDE_IDS")) {
    if (auto id = lex::parse_signed_decimal(item)) o.excluded_ids.insert(*id);
  }
  o.excluded_sessions = env_list("VEMO_EXCLUDE_SESSIONS");
  // env_unsigned refuses surrounding blanks, so " 200" keeps the default width.
  if (auto n = env_unsigned("VEMO_SNIPPET_CHARS"); n && *n >= 40 && *n <= 16000) o.snippet_chars = static_cast<size_t>(*n);
  if (const char* raw = std::getenv("VEMO_ASOF_TS")) o.as_of_ts = std::string(raw);
  return o;
}

}  // namespace

std::optional<int64_t> as_of_key_of(std::string_view text) {
  if (text.size() < 10) return std::nullopt;
  // These offsets are where the substr calls below cut. The bytes at 4 and 7 are not compared with
  // a hyphen, so "2024/03/09" reads like "2024-03-09".
  for (size_t at : {4u, 5u, 7u, 8u}) {
    if (!lex::starts_char(text, at)) return std::nullopt;
  }
  if (text.size() > 10 && !lex::starts_char(text, 10)) return std::nullopt;
  auto year = lex::parse_signed_decimal(text.substr(0, 4));
  auto month = lex::parse_signed_decimal(text.substr(5, 2));
  auto day = lex::parse_signed_decimal(text.substr(8, 2));
  if (!year || !month || !day) return std::nullopt;
  // "2024-03-09T10:00" gives 20240000 + 300 + 9 = 20240309, so real dates compare in calendar
  // order as plain integers. Month and day are not range-checked.
  return *year * 10000 + *month * 100 + *day;
}

std::optional<std::string> env_mode(const char* name) {
  auto v = env_text(name);
  if (!v) return std::nullopt;
  std::string mode = normalised(*v);
  if (mode.empty()) return std::nullopt;
  return mode;
}

bool is_off_word(std::string_view mode) { return mode == "0" || mode == "no" || mode == "off" || mode == "false"; }

bool is_on_word(std::string_view mode) { return mode == "1" || mode == "on" || mode == "yes" || mode == "true"; }

bool default_on_switch(const char* name) {
  auto mode = env_mode(name);
  // An unknown word such as "maybe" leaves the option on; in opt_in_switch the same word leaves it
  // off.
  return !mode || !is_off_word(*mode);
}

bool opt_in_switch(const char* name) {
  auto mode = env_mode(name);
  return mode && is_on_word(*mode);
}

std::optional<double> env_float(const char* name, bool trimmed) {
  auto v = env_text(name);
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
  // The character test alone lets "1.5e" through, but strtod stops after "1.5" and the end check
  // refuses it. "1e999" overflows to infinity and is refused as not finite.
  if (end != text.c_str() + text.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<float> env_float32(const char* name, bool trimmed) {
  auto d = env_float(name, trimmed);
  // The range is tested while the value is still a double, because converting an out-of-range
  // double to float is undefined behaviour.
  if (!d || std::fabs(*d) > std::numeric_limits<float>::max()) return std::nullopt;
  return static_cast<float>(*d);
}

std::optional<uint64_t> env_unsigned(const char* name) {
  auto v = env_text(name);
  // A size that shrinks under trimming shows that blanks surrounded the number.
  if (!v || v->empty() || uni::trim(*v).size() != v->size()) return std::nullopt;
  return lex::parse_unsigned_option(*v);
}

std::set<std::string> env_list(const char* name) {
  std::set<std::string> out;
  const char* raw = std::getenv(name);
  if (!raw) return out;
  for (auto item : split_any(raw, ",\n")) {
    item = uni::trim(item);
    if (!item.empty()) out.emplace(item);
  }
  return out;
}

RecallSettings read_recall_settings() {
  RecallSettings s;
  s.recent_window = context::recent_window_from_env();
  s.recent_route = default_on_switch("VEMO_RECENT_ROUTE");
  s.topics = TopicOpts::from_env();
  s.digest = digest_enabled_from_env();
  // Both roads read some of the same variables and may end up with different values:
  // VEMO_SNIPPET_CHARS=10 leaves the ranked width absent but the recent one at 160.
  s.ranked = read_ranked();
  s.recent = read_recent();
  return s;
}

}  // namespace tolva::vemora
