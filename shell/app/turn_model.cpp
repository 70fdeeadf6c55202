// The quota route of a turn's model.
#include "app/turn_model.h"

#include "app/model_choice.h"
#include "quota/routing.h"

namespace tolva::shell {

RoutedModel route_turn_model(const std::filesystem::path& root, const std::filesystem::path& persona_dir,
                             const std::string& persona_id) {
  RoutedModel routed;
  routed.spec = resolve_default_model_spec(root, persona_id);
  auto decision = quota::evaluate_quota_route(
      root, persona_dir, persona_id, routed.spec ? std::optional<std::string_view>(*routed.spec) : std::nullopt, false);
  if (!decision) {
    // The turn keeps its model, but not in silence: the limits the user set do not hold while
    // the ledger cannot be read.
    routed.notice = "не удалось проверить квоту: " + decision.error() + " — ответ идёт без учёта лимита";
    return routed;
  }
  if (const auto* cooldown = std::get_if<quota::RouteCooldown>(&decision->route)) {
    routed.spec = cooldown->model_spec;
    routed.notice = cooldown->reason;
    routed.rerouted = true;
  } else if (const auto* memory_only = std::get_if<quota::RouteMemoryOnly>(&decision->route)) {
    routed.spec = "memory";
    routed.notice = memory_only->reason;
    routed.rerouted = true;
  }
  return routed;
}

}  // namespace tolva::shell
