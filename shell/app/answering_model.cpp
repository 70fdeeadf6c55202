// Forecasting the model of the next turn.
#include "app/answering_model.h"

#include <optional>

#include "app/model_choice.h"
#include "engines/resolve_provider.h"
#include "providers/engine_names.h"
#include "providers/fallback_chain.h"

namespace tolva::shell {

std::string answering_model(providers::KeyLookup& keys) {
  const std::optional<std::string> selector = resolve_default_model_spec(keys);
  const std::vector<std::string> chain =
      providers::build_fallback_chain(keys, selector ? std::optional<std::string_view>(*selector) : std::nullopt);
  for (const std::string& engine : chain) {
    auto resolved = engines::resolve_provider(keys, engine);
    if (!resolved) continue;
    // An agent engine resolves whether or not its program is installed; without the program its
    // turn goes on to the next engine.
    const auto program = providers::agent_program(providers::parse_engine_name(engine).route());
    if (program && !providers::find_agent(*program, std::nullopt)) continue;
    // A name no route knows, without a carrier, is answered by the echo model.
    if (resolved->meta.kind == "echo") return spec_to_engine_model("echo").model;
    return spec_to_engine_model(engine).model;
  }
  // A chain that resolves nowhere answers from memory alone.
  return spec_to_engine_model("memory").model;
}

}  // namespace tolva::shell
