// The usage ledger `quota.sqlite` of a persona directory, one row per model turn with its
// estimated tokens and cost, and the snapshot that sums the current local day and ISO week and
// compares them with the policy. Tokens are estimated from text length, costs from a fixed
// table of model classes. Nothing is cached: every call opens its own connection (WAL, busy
// time-out 5000 ms) and reads the policy anew. The clock decides the day and week keys; the
// local time zone is the process's (TZ). Safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "common/result.h"
#include "common/sqlite.h"
#include "quota/policy.h"

namespace tolva::quota {

inline constexpr const char* kLedgerFile = "quota.sqlite";

struct QuotaSnapshot {
  std::string day_key;
  std::string week_key;
  uint64_t day_tokens = 0;
  uint64_t week_tokens = 0;
  uint64_t background_day_tokens = 0;
  uint64_t day_pct = 0;
  uint64_t week_pct = 0;
  uint64_t background_day_pct = 0;
  uint64_t max_pct = 0;
  double week_cost_usd = 0;
  double day_cost_usd = 0;
  bool cooldown_active = false;
  bool hard_stopped = false;
  bool is_estimated = true;
  QuotaPolicy policy;
};

struct DayWeekKeys {
  std::string timestamp;  // RFC 3339 UTC with "+00:00", fraction digits only when needed
  std::string day_key;    // the local date: 2026-03-07
  std::string week_key;   // the ISO week of that date: 2026-W10
};
DayWeekKeys current_day_week_keys(const Clock& clock = system_clock());

// Characters (Unicode scalar values) divided by 3, rounded up.
uint64_t estimate_tokens(std::string_view text);
// Millionths of a US dollar by the model's cost class (free, economy, premium, other).
uint64_t estimate_cost_micros(std::string_view model_spec, uint64_t prompt_tokens, uint64_t completion_tokens);

// `quota.sqlite` opened with its schema in place; the file (and so its -wal and -shm files) is
// owner-only from its creation. The set-up runs under the advisory lock "quota.sqlite.lock", so
// writers opening a new ledger together all succeed.
Result<sql::Db> open_db(const fs::path& home);

// Adds one row and returns the snapshot taken after it.
Result<QuotaSnapshot> record_token_event(const fs::path& home, std::string_view source, std::string_view model_spec,
                                         uint64_t prompt_tokens, uint64_t completion_tokens, bool cooled_down,
                                         const Clock& clock = system_clock());
// As record_token_event, with the tokens estimated from the two texts.
Result<QuotaSnapshot> record_turn_usage(const fs::path& home, std::string_view source, std::string_view model_spec,
                                        std::string_view prompt, std::string_view completion, bool cooled_down,
                                        const Clock& clock = system_clock());
Result<QuotaSnapshot> current_snapshot(const fs::path& home, const Clock& clock = system_clock());

// The web view's form: camelCase keys in field order, the policy in its file form.
nlohmann::ordered_json snapshot_json(const QuotaSnapshot& snapshot);

}  // namespace tolva::quota
