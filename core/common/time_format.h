// UTC time as text: the three forms the system writes. "%Y-%m-%dT%H:%M:%SZ" in files, tables and
// memory records; "%Y%m%dT%H%M%SZ" in file names; RFC 3339 with "+00:00" in the action journal.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"

namespace tolva {

// strftime-style formatting of a UTC time (seconds precision).
std::string format_utc(TimePoint t, const char* pattern);
// The same in the local time zone, for the few texts that show local time.
std::string format_local(TimePoint t, const char* pattern);

// The calendar fields of `t` (with tm_gmtoff) in the machine's time zone as it is at the call:
// the zone is read again each time, so one changed while the program runs (the owner travels)
// counts from the next call on, without a restart.
std::tm local_calendar(TimePoint t);

// 2025-03-09T07:05:41Z
std::string utc_stamp(TimePoint t);

// 20250309T070541Z
std::string file_stamp(TimePoint t);

// 2025-03-09T07:05:41+00:00, or with microseconds when `fraction` is true:
// 2025-03-09T07:05:41.123456+00:00
std::string rfc3339_utc(TimePoint t, bool fraction = false);

// 2025-03-09T07:05:41+00:00 when the fraction of the second is zero, else with as few of 3, 6
// or 9 fraction digits as hold it exactly: 2025-03-09T07:05:41.120+00:00.
std::string rfc3339_utc_exact(TimePoint t);

// Parses "YYYY-MM-DDTHH:MM:SS" followed by "Z", "+00:00" or another offset, with an optional
// fraction; nothing when the text is not such a time or names a day the month lacks or an offset
// past 23:59.
std::optional<TimePoint> parse_rfc3339(std::string_view text);

}  // namespace tolva
