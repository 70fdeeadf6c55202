// The usage ledger and the snapshot over it.
#include "quota/quota.h"

#include <chrono>
#include <ctime>
#include <cstdio>
#include <limits>
#include <system_error>

#include "common/json_record.h"
#include "common/sqlite_store.h"
#include "common/time_format.h"
#include "common/unicode.h"

namespace tolva::quota {

namespace {

// The ceiling that the saturating helpers return in place of a wrapped number.
constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

// The builtin returns true on overflow, and the wrapped product left in `out` is then dropped for
// the ceiling. A wrapped product could come out small and make a huge usage look cheap.
uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t out = 0;
  return __builtin_mul_overflow(a, b, &out) ? kMaxU64 : out;
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  uint64_t out = 0;
  return __builtin_add_overflow(a, b, &out) ? kMaxU64 : out;
}

// SQLite integers are signed; a count beyond their range is stored as the largest one.
int64_t as_sql_integer(uint64_t value) {
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // The clamp must come before the cast: 2^63 cast directly would turn negative and pull the
  // ledger's sums down.
  return static_cast<int64_t>(value > kMax ? kMax : value);
}

// Millionths of a dollar per 100 tokens, so a rate of 25 stands for a quarter of a micro-dollar
// per token without any fractions.
struct Rates {
  uint64_t prompt;
  uint64_t completion;
};

// Rates per 100 estimated tokens; the classes are tried from top to bottom.
Rates cost_rates(std::string_view selector) {
  auto contains = [selector](std::string_view part) { return selector.find(part) != std::string_view::npos; };
  // Expects a selector already trimmed and lowercased, as estimate_cost_micros passes it. "echo"
  // must match whole, the other two only as prefixes.
  if (selector == "echo" || selector.starts_with("memory") || selector.starts_with("gemma")) return {0, 0};
  // This test has to stay above the next one: "o3-mini" contains both "mini" and "o3", and takes
  // the cheap rates because it is caught here.
  if (contains("mini") || contains("deepseek") || selector == "dsh" || contains("haiku") || contains("flash")) {
    return {25, 100};
  }
  if (contains("opus") || contains("o3")) return {1500, 7500};
  // A name that no class recognises is charged at these middle rates, not treated as free.
  return {300, 1500};
}

// Moves to the Thursday of the date's week and counts whole weeks from 1 January of that
// Thursday's year. For 2026-03-07, a Saturday (6), the Thursday is 5 March, 63 days after 1
// January; 63 / 7 + 1 gives "2026-W10".
std::string iso_week_key(std::chrono::year_month_day date) {
  using namespace std::chrono;
  const sys_days day{date};
  const unsigned iso_weekday = weekday{day}.iso_encoding();  // Monday 1 … Sunday 7
  // The ISO week belongs to the year of its Thursday.
  const sys_days thursday = day + days{4 - static_cast<int>(iso_weekday)};
  // The year must come from the Thursday, not from the date: 2027-01-01 is a Friday whose Thursday
  // is 2026-12-31, so its key is "2026-W53".
  const year iso_year = year_month_day{thursday}.year();
  const sys_days first_day{iso_year / January / 1};
  const int week = static_cast<int>((thursday - first_day).count() / 7) + 1;
  char text[32];
  std::snprintf(text, sizeof text, "%04d-W%02d", static_cast<int>(iso_year), week);
  return text;
}

// The result of one sum_query; the cost stays zero when the query selects only tokens.
struct Sums {
  uint64_t tokens = 0;
  uint64_t cost_micros = 0;
};

// TOTAL() sums in floating point, so a ledger whose integer sum would overflow (and make SUM()
// fail, which would read as nothing used) saturates instead. Sums below 2^53 stay exact.
uint64_t saturated_count(double value) {
  // Written as a negation so that NaN, which fails every comparison, also ends up as zero.
  if (!(value > 0)) return 0;
  // As a double this literal rounds to 2^64. Whatever gets past the test is therefore below 2^64
  // and fits the cast, which would be undefined for a larger value.
  if (value >= 18446744073709551615.0) return kMaxU64;
  return static_cast<uint64_t>(value);
}

// One aggregate row. A query that cannot run (a damaged ledger) is an error, not nothing used:
// read as zero it would switch every limit off without a sign.
Result<Sums> sum_query(sql::Db& db, std::string_view sql_text, std::string_view key) {
  auto stmt = db.prepare(sql_text);
  if (!stmt) return fail("чтение quota.sqlite: " + stmt.error());
  stmt->bind(1, key);
  auto row = stmt->step();
  if (!row) return fail("чтение quota.sqlite: " + row.error());
  // An aggregate without GROUP BY yields one row even over an empty ledger, with TOTAL() giving
  // 0.0, so this is only a fallback.
  if (!*row) return Sums{};
  Sums sums;
  sums.tokens = saturated_count(stmt->real(0));
  if (stmt->column_count() > 1) sums.cost_micros = saturated_count(stmt->real(1));
  return sums;
}

// Rounds down, so 349999 of 350000 is still 99 and 100 appears only once the limit is reached.
// `limit` must not be zero.
uint64_t percent_of(uint64_t used, uint64_t limit) { return saturating_mul(used, 100) / limit; }

// IF NOT EXISTS lets the same text run against a ledger that already has its table. The first
// index leads with day_key, so it serves both the whole-day sum and the background sum that also
// filters by source.
constexpr std::string_view kSchema = R"sql(
PRAGMA journal_mode=WAL;
PRAGMA busy_timeout=5000;
CREATE TABLE IF NOT EXISTS usage_events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  ts_utc TEXT NOT NULL,
  day_key TEXT NOT NULL,
  week_key TEXT NOT NULL,
  source TEXT NOT NULL,
  model_spec TEXT NOT NULL,
  prompt_tokens INTEGER NOT NULL,
  completion_tokens INTEGER NOT NULL,
  total_tokens INTEGER NOT NULL,
  cost_micros INTEGER NOT NULL,
  cooled_down INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_usage_day ON usage_events(day_key, source);
CREATE INDEX IF NOT EXISTS idx_usage_week ON usage_events(week_key);
)sql";

}  // namespace

// The clock is read once, so the timestamp, day and week of one result describe the same instant.
// The timestamp is UTC while the keys follow the local calendar, so near midnight their dates can
// differ.
DayWeekKeys current_day_week_keys(const Clock& clock) {
  const TimePoint now = clock.now();
  const std::tm local = local_calendar(now);
  // std::tm counts years from 1900 and months from 0, hence the offsets here and in the day key
  // below.
  const std::chrono::year_month_day date{std::chrono::year{local.tm_year + 1900},
                                         std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                         std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
  DayWeekKeys keys;
  keys.timestamp = rfc3339_utc_exact(now);
  char day_text[32];
  std::snprintf(day_text, sizeof day_text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  keys.day_key = day_text;
  keys.week_key = iso_week_key(date);
  return keys;
}

// Adding 2 before the integer division rounds up: 4 characters give 6 / 3 = 2 tokens, 3 give 1,
// and empty text gives 0.
uint64_t estimate_tokens(std::string_view text) { return (utf8::decoded_length(text) + 2) / 3; }

// For "gpt-4o-mini" with 1000 prompt and 500 completion tokens the cost is 1000 * 25 / 100 + 500 *
// 100 / 100 = 750 micro-dollars. Each half is rounded down on its own.
uint64_t estimate_cost_micros(std::string_view model_spec, uint64_t prompt_tokens, uint64_t completion_tokens) {
  const std::string selector = uni::ascii_lower(uni::trim(model_spec));
  // Without this exit a blank model name would fall through to the default rates.
  if (selector.empty()) return 0;
  const Rates rates = cost_rates(selector);
  return saturating_add(saturating_mul(prompt_tokens, rates.prompt) / 100,
                        saturating_mul(completion_tokens, rates.completion) / 100);
}

Result<sql::Db> open_db(const fs::path& home) {
  std::error_code ec;
  fs::create_directories(home, ec);
  if (ec) return fail(ec.message());
  const fs::path path = home / kLedgerFile;
  auto db = sql::open_private_store(path, kSchema);
  if (!db) {
    // The failing stage picks the message, so a schema that would not apply can be told from a
    // file that would not open.
    if (db.error().stage == sql::StoreOpenFailure::Stage::schema) return fail("схема quota.sqlite: " + db.error().text);
    return fail("открытие " + path.string() + ": " + db.error().text);
  }
  return std::move(*db);
}

Result<QuotaSnapshot> record_token_event(const fs::path& home, std::string_view source, std::string_view model_spec,
                                         uint64_t prompt_tokens, uint64_t completion_tokens, bool cooled_down,
                                         const Clock& clock) {
  const DayWeekKeys keys = current_day_week_keys(clock);
  const uint64_t cost = estimate_cost_micros(model_spec, prompt_tokens, completion_tokens);
  TOLVA_TRY_ASSIGN(auto db, open_db(home));
  auto insert = db.prepare(
      "INSERT INTO usage_events (ts_utc, day_key, week_key, source, model_spec, prompt_tokens, "
      "completion_tokens, total_tokens, cost_micros, cooled_down) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  if (!insert) return fail("запись расхода токенов: " + insert.error());
  // The values must follow the column order of the INSERT above. The total is added with
  // saturation first and clamped to the signed range afterwards.
  insert->bind_all(keys.timestamp, keys.day_key, keys.week_key, source, model_spec, as_sql_integer(prompt_tokens),
                   as_sql_integer(completion_tokens), as_sql_integer(saturating_add(prompt_tokens, completion_tokens)),
                   as_sql_integer(cost), cooled_down ? 1 : 0);
  if (auto ran = insert->run(); !ran) return fail("запись расхода токенов: " + ran.error());
  // The row is already stored here, so an error from the snapshot does not mean that nothing was
  // recorded, and repeating the call would count the turn twice. The snapshot reads the clock
  // again and may fall on the next day if midnight has just passed.
  return current_snapshot(home, clock);
}

Result<QuotaSnapshot> record_turn_usage(const fs::path& home, std::string_view source, std::string_view model_spec,
                                        std::string_view prompt, std::string_view completion, bool cooled_down,
                                        const Clock& clock) {
  return record_token_event(home, source, model_spec, estimate_tokens(prompt), estimate_tokens(completion),
                            cooled_down, clock);
}

Result<QuotaSnapshot> current_snapshot(const fs::path& home, const Clock& clock) {
  const DayWeekKeys keys = current_day_week_keys(clock);
  Sums day;
  Sums background;
  Sums week;
  {
    TOLVA_TRY_ASSIGN(auto db, open_db(home));
    TOLVA_TRY_ASSIGN(day, sum_query(db, "SELECT TOTAL(total_tokens), TOTAL(cost_micros) FROM usage_events "
                                        "WHERE day_key = ?",
                                    keys.day_key));
    // Matches the two source names exactly; a background run recorded under another name would not
    // count here. These tokens are also part of the day and week sums.
    TOLVA_TRY_ASSIGN(background, sum_query(db,
                                           "SELECT TOTAL(total_tokens) FROM usage_events WHERE day_key = ? "
                                           "AND source IN ('schedule', 'companion')",
                                           keys.day_key));
    TOLVA_TRY_ASSIGN(week, sum_query(db, "SELECT TOTAL(total_tokens), TOTAL(cost_micros) FROM usage_events "
                                         "WHERE week_key = ?",
                                     keys.week_key));
  }
  QuotaSnapshot snap;
  snap.policy = load_policy(home);
  snap.day_key = keys.day_key;
  snap.week_key = keys.week_key;
  snap.day_tokens = day.tokens;
  snap.week_tokens = week.tokens;
  snap.background_day_tokens = background.tokens;
  snap.day_pct = percent_of(day.tokens, snap.policy.daily_token_limit);
  snap.week_pct = percent_of(week.tokens, snap.policy.weekly_token_limit);
  snap.background_day_pct = percent_of(background.tokens, snap.policy.background_daily_token_limit);
  // The background share is left out: a spent background budget starts neither the cooldown nor
  // the hard stop, and evaluate_quota_route checks it separately.
  snap.max_pct = std::max(snap.day_pct, snap.week_pct);
  snap.week_cost_usd = static_cast<double>(week.cost_micros) / 1000000.0;
  snap.day_cost_usd = static_cast<double>(day.cost_micros) / 1000000.0;
  // The threshold is inclusive: with the defaults, 280000 of 350000 daily tokens is exactly 80
  // percent and starts the cooldown.
  snap.cooldown_active = snap.max_pct >= snap.policy.cooldown_threshold_pct;
  snap.hard_stopped = snap.policy.hard_stop_at_100 && snap.max_pct >= 100;
  snap.is_estimated = true;
  return snap;
}

nlohmann::ordered_json snapshot_json(const QuotaSnapshot& snapshot) {
  // Built on the first call and reused; initialisation of a local static is thread-safe. The
  // policy is nested through policy_reader, which ties its keys here to the policy's own record.
  static const auto record = jsonio::Record<QuotaSnapshot>("QuotaSnapshot")
                                 .required("dayKey", &QuotaSnapshot::day_key)
                                 .required("weekKey", &QuotaSnapshot::week_key)
                                 .required("dayTokens", &QuotaSnapshot::day_tokens)
                                 .required("weekTokens", &QuotaSnapshot::week_tokens)
                                 .required("backgroundDayTokens", &QuotaSnapshot::background_day_tokens)
                                 .required("dayPct", &QuotaSnapshot::day_pct)
                                 .required("weekPct", &QuotaSnapshot::week_pct)
                                 .required("backgroundDayPct", &QuotaSnapshot::background_day_pct)
                                 .required("maxPct", &QuotaSnapshot::max_pct)
                                 .required("weekCostUsd", &QuotaSnapshot::week_cost_usd)
                                 .required("dayCostUsd", &QuotaSnapshot::day_cost_usd)
                                 .required("cooldownActive", &QuotaSnapshot::cooldown_active)
                                 .required("hardStopped", &QuotaSnapshot::hard_stopped)
                                 .required("isEstimated", &QuotaSnapshot::is_estimated)
                                 .required("policy", &QuotaSnapshot::policy, policy_reader());
  return record.write(snapshot);
}

}  // namespace tolva::quota
