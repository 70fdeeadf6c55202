// Reading, normalising and storing `quota-policy.json`.
#include "quota/policy.h"

#include <algorithm>
#include <system_error>

#include "common/files.h"
#include "common/json_write.h"
#include "common/set_aside.h"
#include "common/unicode.h"

namespace tolva::quota {

// Built once, on first use, and shared by reading and writing, so a field added to the policy must
// be listed here to be stored. Each field is given two spellings of its name.
const jsonio::Record<QuotaPolicy>& policy_reader() {
  static const auto reader = jsonio::Record<QuotaPolicy>("QuotaPolicy")
                                 .defaulted({"weekly_token_limit", "weeklyTokenLimit"}, &QuotaPolicy::weekly_token_limit)
                                 .defaulted({"daily_token_limit", "dailyTokenLimit"}, &QuotaPolicy::daily_token_limit)
                                 .defaulted({"background_daily_token_limit", "backgroundDailyTokenLimit"},
                                            &QuotaPolicy::background_daily_token_limit)
                                 .defaulted({"cooldown_threshold_pct", "cooldownThresholdPct"},
                                            &QuotaPolicy::cooldown_threshold_pct)
                                 .defaulted({"hard_stop_at_100", "hardStopAt100"}, &QuotaPolicy::hard_stop_at_100)
                                 .defaulted({"economy_model_spec", "economyModelSpec"}, &QuotaPolicy::economy_model_spec)
                                 .array_form(0, 6);
  return reader;
}

namespace {

// The stored policy before normalising, or why it cannot be used.
Result<QuotaPolicy> read_stored(const fs::path& file) {
  TOLVA_TRY_ASSIGN(auto bytes, read_file(file));
  // Checked before parsing, so bytes that are not text count as an unusable file.
  if (!utf8::is_valid(bytes)) return fail("not UTF-8");
  return read_policy_text(bytes);
}

}  // namespace

// Raises limits that are too low and keeps the percentage within 50 to 99: a weekly limit of 0
// becomes 10000, a threshold of 100 becomes 99. Each field is treated alone, so a daily limit
// above the weekly one stays.
void normalize_policy(QuotaPolicy& policy) {
  policy.weekly_token_limit = std::max<uint64_t>(policy.weekly_token_limit, 10000);
  policy.daily_token_limit = std::max<uint64_t>(policy.daily_token_limit, 5000);
  policy.background_daily_token_limit = std::max<uint64_t>(policy.background_daily_token_limit, 1000);
  policy.cooldown_threshold_pct = std::clamp<uint8_t>(policy.cooldown_threshold_pct, 50, 99);
}

Result<QuotaPolicy> read_policy_text(std::string_view text) { return policy_reader().read_text(text); }

Result<QuotaPolicy> read_policy_json(const nlohmann::json& value) { return policy_reader().read_json(value); }

nlohmann::ordered_json policy_json(const QuotaPolicy& policy) { return policy_reader().write(policy); }

std::string policy_text(const QuotaPolicy& policy) { return jsonio::write_pretty(policy_json(policy)); }

QuotaPolicy load_policy(const fs::path& home) {
  auto policy = read_stored(home / kPolicyFile);
  // A missing, unreadable or malformed file gives the default policy and the reason is dropped;
  // the file itself is left as it is.
  if (!policy) return QuotaPolicy{};
  normalize_policy(*policy);
  return std::move(*policy);
}

Result<QuotaPolicy> save_policy(const fs::path& home, QuotaPolicy policy, const Clock& clock) {
  // Works on the caller's copy, so what is written is also what is returned, and the caller should
  // go on with the returned policy.
  normalize_policy(policy);
  policy.economy_model_spec = std::string(uni::trim(policy.economy_model_spec));

  std::error_code ec;
  fs::create_directories(home, ec);
  if (ec) return fail(ec.message());
  const fs::path target = home / kPolicyFile;
  // Taken once the folder exists and before the old file is examined, so that the check, the move
  // and the write happen under one lock.
  auto lock = FileLock::acquire(target);
  if (!lock) return fail(lock.error());

  // A file that is there but unusable may hold the owner's limits; keep it before replacing it.
  if (fs::exists(fs::symlink_status(target, ec)) && !read_stored(target)) {
    // read_stored does not normalise, so a readable file with a weekly limit of 5 is simply
    // replaced, while broken JSON is moved aside. If the move fails, the save stops and the old
    // file is not overwritten.
    TOLVA_TRY(move_aside(target, clock.now()));
  }
  TOLVA_TRY(write_private_file(target, policy_text(policy)));
  return policy;
}

}  // namespace tolva::quota
