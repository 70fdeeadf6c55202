// Quota routing: before a turn goes to a model, the caller learns whether it runs on its own
// model, on an economy model (cooldown), in the free memory-only mode (hard stop) or, for
// background work, not at all. Keeps no state: every call takes a fresh snapshot and reads the
// policy, the key store and the model list anew. Safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/clock.h"
#include "common/find_binary.h"
#include "common/result.h"
#include "providers/provider_keys.h"
#include "quota/quota.h"

namespace tolva::quota {

struct RouteNormal {
  std::string model_spec;
};
struct RouteCooldown {
  std::string model_spec;
  std::string reason;
  uint64_t percentage = 0;
};
struct RouteMemoryOnly {
  std::string reason;
};
struct RouteBackgroundBlocked {
  std::string reason;
};
using QuotaRoute = std::variant<RouteNormal, RouteCooldown, RouteMemoryOnly, RouteBackgroundBlocked>;

struct QuotaDecision {
  QuotaSnapshot snapshot;
  QuotaRoute route;
};

// Where programs are looked up when the model list decides readiness (the standard search when
// none is given).
using ProgramSearch = std::optional<BinarySearch>;

// The route of one turn. `requested` is the model the caller has chosen, if any; `background` is
// true for scheduled jobs and companion runs. Fails only when the snapshot cannot be taken.
Result<QuotaDecision> evaluate_quota_route(const fs::path& data_root, const fs::path& home, std::string_view persona_id,
                                           std::optional<std::string_view> requested, bool background,
                                           const Clock& clock = system_clock(), const ProgramSearch& search = std::nullopt);

// The model the cooldown switches to: the policy's economy model, else an OpenAI, DeepSeek or
// Claude economy model when one is usable, else "memory". Never fails.
std::string pick_economy_model(const fs::path& data_root, const fs::path& home, std::string_view persona_id,
                               const ProgramSearch& search = std::nullopt);
// The same within a decision that has already read some of the keys (`keys` names the persona).
std::string pick_economy_model(providers::KeyLookup& keys, const fs::path& home,
                               const ProgramSearch& search = std::nullopt);

}  // namespace tolva::quota
