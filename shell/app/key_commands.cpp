// Bindings of the provider key commands.
#include "app/key_commands.h"

#include "app/key_save.h"
#include "app/key_scope.h"
#include "app/key_status.h"
#include "app/shell_state.h"

namespace tolva::shell {

namespace {

CommandResult keys_status_command(CommandContext& context, const CommandArgs&) {
  const PersonaScope scope = persona_root_and_id(context.state->persona_dir->get());
  return nlohmann::ordered_json(build_keys_status(scope.root, scope.id));
}

CommandResult save_api_key_command(CommandContext& context, const CommandArgs& args) {
  SaveKeyRequest request;
  auto provider = args.required<std::string>("provider");
  if (!provider) return fail(provider.error());
  request.provider = std::move(*provider);
  auto key = args.required<std::string>("apiKey");
  if (!key) return fail(key.error());
  request.api_key = std::move(*key);
  auto base = args.optional<std::string>("baseUrl");
  if (!base) return fail(base.error());
  request.base_url = std::move(*base);
  auto validate = args.optional<bool>("validate");
  if (!validate) return fail(validate.error());
  request.validate = validate->value_or(true);

  ShellState& state = *context.state;
  const fs::path folder = state.persona_dir->get();
  const PersonaScope scope = persona_root_and_id(folder);
  SaveKeyTarget target{scope.root, scope.id, folder, state.stt_mode.get(), state.provider_pool.get()};
  auto status = save_api_key_sync(target, request);
  if (!status) return fail(status.error());
  return nlohmann::ordered_json(*status);
}

}  // namespace

void bind_key_commands(CommandTable& table) {
  table.bind({"tolva_keys_status", Runs::main, true, "", keys_status_command});
  table.bind({"tolva_save_api_key", Runs::task, true, "save api key task failed: ", save_api_key_command});
}

}  // namespace tolva::shell
