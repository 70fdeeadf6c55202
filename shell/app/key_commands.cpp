// Bindings of the provider key commands.
#include "app/key_commands.h"

#include "app/key_save.h"
#include "app/key_scope.h"
#include "app/key_status.h"
#include "app/shell_state.h"

namespace tolva::shell {

namespace {

// Connects the page's key commands to the key store code. The status command runs on the command
// thread and only reports, while saving runs as a pool task, collects its arguments into a
// request, and answers with the status that the save returns. Both work on the persona active when
// they run.
CommandResult keys_status_command(CommandContext& context, const CommandArgs&) {
  const PersonaScope scope = persona_root_and_id(context.state->persona_dir->get());
  return nlohmann::ordered_json(build_keys_status(scope.root, scope.id));
}

CommandResult save_api_key_command(CommandContext& context, const CommandArgs& args) {
  SaveKeyRequest request;
  TOLVA_TRY_ASSIGN(auto provider, args.required<std::string>("provider"));
  request.provider = std::move(provider);
  TOLVA_TRY_ASSIGN(auto key, args.required<std::string>("apiKey"));
  request.api_key = std::move(key);
  TOLVA_TRY_ASSIGN(auto base, args.optional<std::string>("baseUrl"));
  request.base_url = std::move(base);
  TOLVA_TRY_ASSIGN(auto validate, args.optional<bool>("validate"));
  // Leaving out "validate" or sending null means true; only an explicit false turns it off.
  request.validate = validate.value_or(true);

  ShellState& state = *context.state;
  // The folder is copied once, so scope and target name the same persona even if the active one
  // changes during the save.
  const fs::path folder = state.persona_dir->get();
  const PersonaScope scope = persona_root_and_id(folder);
  // The target borrows raw pointers owned by the state, so the state must outlive the task.
  SaveKeyTarget target{scope.root, scope.id, folder, state.stt_mode.get(), state.provider_pool.get(),
                       context.quit};
  TOLVA_TRY_ASSIGN(auto status, save_api_key_sync(target, request));
  return nlohmann::ordered_json(status);
}

}  // namespace

void bind_key_commands(CommandTable& table) {
  table.bind({"tolva_keys_status", Runs::main, true, "", keys_status_command});
  table.bind({"tolva_save_api_key", Runs::task, true, "save api key task failed: ", save_api_key_command});
}

}  // namespace tolva::shell
