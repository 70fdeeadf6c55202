// Binding of tolva_set_engine.
#include "app/engine_commands.h"

#include "app/key_scope.h"
#include "app/model_choice.h"
#include "app/shell_state.h"
#include "keystore/keystore.h"

namespace tolva::shell {

namespace {

// Turns the page's engine and optional model into one selector, stores it under the persona's
// account in the key store, then reads the effective choice back. That choice goes out twice, as a
// "model" event to the window, if there is one, and as the command's answer. Storing must come
// before both the eviction and the read-back.
CommandResult set_engine_command(CommandContext& context, const CommandArgs& args) {
  auto engine = args.required<std::string>("engine");
  if (!engine) return fail(engine.error());
  auto model = args.optional<std::string>("model");
  if (!model) return fail(model.error());

  ShellState& state = *context.state;
  const fs::path folder = state.persona_dir->get();
  auto root = data_root_of(folder);
  if (!root) return fail(std::string(kNoPersonasRoot));
  const std::string persona = persona_id_of(folder);

  const std::string selector = engine_model_to_spec(*engine, *model ? std::optional<std::string_view>(**model) : std::nullopt);
  const std::string account = persona + "/model-name";
  // Choosing echo is kept as the absence of an entry, and a failed removal is not reported.
  if (selector == "echo") {
    (void)keystore::remove(*root, account);  // the keys' default takes over either way
  } else if (auto saved = keystore::save(*root, account, selector); !saved) {
    return fail(saved.error());
  }
  // Reached only once the choice is stored; a failed save returns earlier and leaves the warm
  // providers in place.
  state.provider_pool->evict_persona(folder);

  const EngineModel choice = read_engine_model(folder);
  if (context.window != nullptr) {
    nlohmann::ordered_json event;
    event["configuredModel"] = choice.model;
    event["engine"] = choice.engine;
    event["model"] = choice.model;
    event["t"] = "model";
    emit_event(*context.window, event);
  }
  nlohmann::ordered_json answer;
  answer["engine"] = choice.engine;
  answer["model"] = choice.model;
  return answer;
}

}  // namespace

void bind_engine_commands(CommandTable& table) {
  table.bind({"tolva_set_engine", Runs::main, true, "", set_engine_command});
}

}  // namespace tolva::shell
