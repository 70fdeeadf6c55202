// Bindings of the shell's commands: argument keys in the order they are read, then the handler.
#include "app/core_commands.h"

#include "app/audit_sync.h"
#include "app/cloud_commands.h"
#include "app/doctor.h"
#include "app/autonomy_commands.h"
#include "app/engine_commands.h"
#include "app/init_snapshot.h"
#include "app/key_commands.h"
#include "app/link_commands.h"
#include "app/mail_commands.h"
#include "app/office_commands.h"
#include "app/persona_commands.h"
#include "app/say_command.h"
#include "app/shell_state.h"
#include "app/summon_command.h"
#include "app/telegram_commands.h"
#include "app/topic_commands.h"
#include "app/voice_commands.h"
#include "app/window_commands.h"

namespace tolva::shell {

namespace {

CommandResult init_command(CommandContext& context, const CommandArgs&) {
  TOLVA_TRY_ASSIGN(auto snapshot, init_with_state(*context.state));
  return snapshot;
}

CommandResult set_brief_command(CommandContext& context, const CommandArgs& args) {
  // Both arguments are read before either setting is written, so a call with a malformed "tts"
  // changes nothing.
  TOLVA_TRY_ASSIGN(auto on, args.required<bool>("on"));
  auto tts = args.optional<bool>("tts");
  if (!tts) return fail(tts.error());
  ShellState& state = *context.state;
  state.brief->exchange(on);
  // This tests whether "tts" was given, not its value: `false` is stored like `true`, and a call
  // without the key leaves the setting alone.
  if (*tts) state.tts->exchange(**tts);
  // The answer is the stored value read back, not an echo of the argument.
  return nlohmann::ordered_json(state.brief->load());
}

CommandResult permission_reply_command(CommandContext& context, const CommandArgs& args) {
  TOLVA_TRY_ASSIGN(auto id, args.required<std::string>("id"));
  TOLVA_TRY_ASSIGN(auto allow, args.required<bool>("allow"));
  // An error from the reply becomes the command's error; success has nothing to tell and answers
  // null.
  TOLVA_TRY(permission_reply(*context.state->pending_permissions, id, allow));
  return nlohmann::ordered_json(nullptr);
}

}  // namespace

void bind_shell_commands(CommandTable& table) {
  // Main commands run inside the dispatch call, so these handlers hold up its caller until they
  // return. The prefix is empty because the dispatcher uses it for task commands only. The `true`
  // makes it refuse a call without shell state, which lets the handlers dereference
  // `context.state` unchecked.
  table.bind({"tolva_init", Runs::main, true, "", init_command});
  table.bind({"tolva_set_brief", Runs::main, true, "", set_brief_command});
  table.bind({"tolva_permission_reply", Runs::main, true, "", permission_reply_command});
}

// Command names must differ across these calls: the table keeps the first handler bound to a name,
// so a second one under that name would not be dispatched.
CommandTable shell_command_table() {
  CommandTable table;
  bind_shell_commands(table);
  bind_say_command(table);
  bind_key_commands(table);
  bind_engine_commands(table);
  bind_telegram_commands(table);
  bind_window_commands(table);
  bind_persona_commands(table);
  bind_summon_commands(table);
  bind_topic_commands(table);
  bind_voice_commands(table);
  bind_mail_commands(table);
  bind_autonomy_commands(table);
  bind_office_commands(table);
  bind_doctor_command(table);
  bind_audit_step_command(table);
  bind_link_commands(table);
  bind_cloud_commands(table);
  return table;
}

}  // namespace tolva::shell
