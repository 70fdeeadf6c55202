// The owner's quota policy, stored in `quota-policy.json` of a persona directory: three token
// limits, the cooldown threshold, the hard-stop switch and the economy model. The reader is
// strict (camelCase aliases, a key given twice under either name refused, exact integers) and a
// stored file that fails it reads as the whole default. Saves hold the advisory lock
// "quota-policy.json.lock" for their whole cycle and move an unreadable file aside first.
// Stateless free functions; safe from any thread and from several processes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "common/json_record.h"
#include "common/result.h"

namespace tolva::quota {

namespace fs = std::filesystem;

inline constexpr const char* kPolicyFile = "quota-policy.json";

struct QuotaPolicy {
  uint64_t weekly_token_limit = 1500000;
  uint64_t daily_token_limit = 350000;
  uint64_t background_daily_token_limit = 100000;
  uint8_t cooldown_threshold_pct = 80;
  bool hard_stop_at_100 = true;
  std::string economy_model_spec;

  bool operator==(const QuotaPolicy&) const = default;
};

// Raises each limit to its lower bound (10000, 5000, 1000) and holds the threshold in 50..99.
void normalize_policy(QuotaPolicy& policy);

// The strict reader of a policy object (or of an array of up to six values in field order),
// without normalising; the command surface reads its "policy" argument with it. The error names
// the faulty key or type, with its place for text.
const jsonio::Record<QuotaPolicy>& policy_reader();
Result<QuotaPolicy> read_policy_text(std::string_view text);
Result<QuotaPolicy> read_policy_json(const nlohmann::json& value);

// The file form: snake_case keys in field order; `policy_text` is it pretty-printed, without a
// final line break.
nlohmann::ordered_json policy_json(const QuotaPolicy& policy);
std::string policy_text(const QuotaPolicy& policy);

// The stored policy, normalised; the whole default when the file is missing, unreadable, not
// UTF-8 or refused by the reader. Never fails.
QuotaPolicy load_policy(const fs::path& home);

// Normalises, trims the economy model and stores the policy (0600); returns what was stored.
// `clock` dates the aside copy of an unreadable file.
Result<QuotaPolicy> save_policy(const fs::path& home, QuotaPolicy policy, const Clock& clock = system_clock());

}  // namespace tolva::quota
