// Choosing the model of a turn under the quota.
#include "quota/routing.h"

#include <vector>

#include "common/unicode.h"
#include "providers/fallback_chain.h"
#include "providers/model_catalogue.h"

namespace tolva::quota {

namespace {

// The model the turn would use without the quota.
std::string turn_model(providers::KeyLookup& keys, std::optional<std::string_view> requested,
                       const ProgramSearch& search) {
  // A blank request counts as no request and falls through to the persona's setting.
  if (requested) {
    const std::string_view trimmed = uni::trim(*requested);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  // A stored "echo" is passed over in favour of the fallback chain, while an explicit request for
  // "echo" is honoured above.
  if (const auto& setting = keys.persona_value(providers::key_slot::kModelName)) {
    const std::string trimmed(uni::trim(*setting));
    if (!trimmed.empty() && trimmed != "echo") return trimmed;
  }
  const std::vector<std::string> chain = providers::build_fallback_chain(keys, std::nullopt, search);
  if (!chain.empty()) return chain.front();
  return "memory";
}

// Compares exact spelling; is_economical lowercases the name before asking.
bool is_free_exact(std::string_view model) { return model == "echo" || model == "memory" || model == "memory-only"; }

// Tells which models may keep running during a cooldown, since they are already cheap:
// "openai:gpt-4o-mini" passes through "mini".
bool is_economical(std::string_view model) {
  const std::string selector = uni::ascii_lower(uni::trim(model));
  auto contains = [&selector](std::string_view part) { return selector.find(part) != std::string::npos; };
  return is_free_exact(selector) || contains("mini") || contains("deepseek") || selector == "dsh" || contains("haiku") ||
         contains("gemma") || contains("flash");
}

}  // namespace

// The order of the branches is the rule. Blocked background work comes first, then free models,
// which spend nothing and so pass even a hard stop, then the hard stop, and only then the
// cooldown. Moving the cooldown test above the hard stop would send turns to a paid economy model
// after the limit is spent.
Result<QuotaDecision> evaluate_quota_route(const fs::path& data_root, const fs::path& home, std::string_view persona_id,
                                           std::optional<std::string_view> requested, bool background,
                                           const Clock& clock, const ProgramSearch& search) {
  TOLVA_TRY_ASSIGN(auto snapshot, current_snapshot(home, clock));
  QuotaDecision decision{std::move(snapshot), RouteNormal{}};
  // Refers to the snapshot inside the decision, because the local one has just been moved from.
  const QuotaSnapshot& snap = decision.snapshot;
  // One lookup for the decision: the turn's model and the economy model read the same slots.
  providers::KeyLookup keys(data_root, std::string(persona_id));
  const std::string model = turn_model(keys, requested, search);

  // Background work is stopped before anything else, whatever its model.
  if (background && (snap.background_day_tokens >= snap.policy.background_daily_token_limit || snap.hard_stopped)) {
    // The figures quoted are the background ones, even when it was the hard stop that blocked the
    // run.
    decision.route = RouteBackgroundBlocked{"фоновый дневной или общий лимит исчерпан (" +
                                                    std::to_string(snap.background_day_tokens) + "/" +
                                                    std::to_string(snap.policy.background_daily_token_limit) +
                                                    " ток.)"};
  } else if (is_free_exact(model)) {
    decision.route = RouteNormal{model};
  } else if (snap.hard_stopped) {
    decision.route = RouteMemoryOnly{"достигнуто 100% лимита (" + std::to_string(snap.max_pct) +
                                     "%): включён бесплатный режим «Только память»"};
  } else if (!snap.cooldown_active) {
    decision.route = RouteNormal{model};
  } else if (is_economical(model)) {
    decision.route = RouteNormal{model};
  } else {
    std::string economy = pick_economy_model(keys, home, search);
    // The text must be complete before the next statement moves `economy` into the route.
    std::string reason = "охлаждение квоты (" + std::to_string(snap.max_pct) + "% ≥ " +
                         std::to_string(snap.policy.cooldown_threshold_pct) +
                         "%): переключилась на экономную модель " + economy;
    decision.route = RouteCooldown{std::move(economy), std::move(reason), snap.max_pct};
  }
  return decision;
}

std::string pick_economy_model(const fs::path& data_root, const fs::path& home, std::string_view persona_id,
                               const ProgramSearch& search) {
  providers::KeyLookup keys(data_root, std::string(persona_id));
  return pick_economy_model(keys, home, search);
}

std::string pick_economy_model(providers::KeyLookup& keys, const fs::path& home, const ProgramSearch& search) {
  const QuotaPolicy policy = load_policy(home);
  // The owner's choice wins and is returned as stored, with no check that the model is usable;
  // trimming serves only to detect a blank value.
  if (!uni::trim(policy.economy_model_spec).empty()) return policy.economy_model_spec;

  // A key alone settles this case, before the model list has to be built.
  if (providers::has_openai_key(keys)) return "openai:gpt-4o-mini";
  const std::vector<providers::AvailableModel> models = providers::list_available_models(keys, search);
  // Ids match exactly, case and all. The catalogue lists the Claude agent under the ids of its
  // two entries, so those count as "claude" too.
  auto ready = [&models](std::initializer_list<std::string_view> ids) {
    for (const providers::AvailableModel& m : models) {
      // An entry that is listed but not available must not count, or the cooldown would switch to
      // a model that cannot run.
      if (!m.available) continue;
      for (std::string_view id : ids) {
        if (m.id == id) return true;
      }
    }
    return false;
  };
  // The order sets the preference: DeepSeek is taken before Claude when both are ready, and either
  // of its two ids leads to the same model.
  if (ready({"dsh"}) || ready({"deepseek"})) return "deepseek:deepseek-chat";
  if (ready({"claude", "claude-print", "claude-opus"})) return "claude:claude-haiku-4-5";
  // "memory" is one of the free names, so a cooldown with no economy model at hand still has
  // somewhere to go.
  return "memory";
}

}  // namespace tolva::quota
