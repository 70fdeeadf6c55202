// The time model of recent-window recall: how a recent window is written and parsed, the reference
// clock that says what "now" is, the byte-wise text bounds that node times are compared with, and
// the test that a question asks about recent things. Pure apart from reading VEMO_RECENT and the
// clock; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/result.h"

namespace tolva::vemora::context {

// The last `value` minutes (1 … 5256000), or the last `value` nodes (1 … 10000).
struct RecentWindow {
  enum class Kind { Minutes, Count };
  Kind kind = Kind::Count;
  int64_t value = 0;
  bool operator==(const RecentWindow&) const = default;
};

inline constexpr int64_t kMaxWindowMinutes = 5'256'000;  // 3650 days
inline constexpr int64_t kMaxWindowCount = 10'000;

// "90m", "2h", "3d", "1w", "25" …; the error texts name the input as given.
Result<RecentWindow> parse_recent_window(std::string_view input);
// VEMO_RECENT parsed; absent when unset, blank or not parsable.
std::optional<RecentWindow> recent_window_from_env();

// A date and time without zone at minute precision, as minutes since 1970-01-01T00:00.
using Minute = int64_t;

// "%Y-%m-%dT%H:%M" (a blank in place of "T" accepted, the rest ignored), else a "%Y-%m-%d" date at
// 23:59, else nothing.
std::optional<Minute> parse_ts(std::string_view text);
// "%Y-%m-%dT%H:%M".
std::string format_minute(Minute t);


// The reference clock of one recent-road call: what "now" is, and the as-of bound.
class RefClock {
 public:
  // `as_of` is VEMO_ASOF_TS as the call read it. It fixes the clock when parse_ts reads it, else the
  // reference text does when it parses, else the clock is Now, read once from `clock` (UTC, and
  // local time by the local zone offset). An as-of text longer than 9 bytes is also the bound.
  static RefClock resolve(std::optional<std::string_view> as_of, std::optional<std::string_view> reference,
                          const Clock& clock = system_clock());
  static RefClock fixed(Minute t) { return RefClock(true, t, t); }
  static RefClock now(Minute local, Minute utc) { return RefClock(false, local, utc); }

  bool is_fixed() const { return fixed_; }
  // Node times byte-wise at or after this text lie outside every window; absent without an as-of.
  const std::optional<std::string>& as_of_bound() const { return as_of_bound_; }
  // The clock time that nodes of this source kind are measured against: the fixed time, or UTC
  // under Now for every kind.
  Minute time_for(std::string_view source_kind) const;
  // The upper bound text: T (Fixed) or T + 2 minutes (Now), followed by ":99~".
  std::string hi_bound(std::string_view source_kind) const;
  // "0" for a count window; T − m minutes for a window of m minutes.
  std::string lower_bound(const RecentWindow& window, std::string_view source_kind) const;

 private:
  RefClock(bool fixed, Minute local, Minute utc) : fixed_(fixed), local_(local), utc_(utc) {}
  bool fixed_;
  Minute local_;
  Minute utc_;
  std::optional<std::string> as_of_bound_;
};

// lo ≤ at_utc ≤ hi byte-wise, empty times and times at or after the clock's as-of bound left out.
bool in_minutes_window(const RefClock& clock, int64_t minutes, std::string_view source_kind,
                       std::string_view at_utc);

// True for questions such as «Где мы остановились?» that ask about recent things and name no code,
// path or file.
bool is_recent_meta_query(std::string_view question);

}  // namespace tolva::vemora::context
