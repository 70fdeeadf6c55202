/*
 * Turns a message into a running window turn: the command handler unpacks the arguments,
 * say_with_emitter updates the switches, claims the busy flag and hands the turn to a thread. The
 * flag must be claimed before the thread starts, and goes back here only if the start fails.
 */
#include "app/say_command.h"

#include "app/shell_contract.h"
#include "app/turn_driver.h"

namespace tolva::shell {

Status say_with_emitter(const ShellState& state, std::string text, std::optional<bool> brief, std::optional<bool> tts,
                        TurnEmitter emit) {
  fs::path persona_dir = state.persona_dir->get();
  const std::string mode = state.mode->get();
  // An absent switch keeps its earlier value, so the values read back below hold for later
  // messages too.
  if (brief) state.brief->exchange(*brief);
  if (tts) state.tts->exchange(*tts);
  const bool brief_now = state.brief->load();
  const bool speak_now = state.tts->load();

  if (!begin_window_turn(state)) return fail(std::string(kTurnAlreadyRunning));

  WindowTurn turn{std::move(persona_dir), format_shell_contract_prompt(mode, speak_now, brief_now, text),
                  std::move(emit), state};
  // Not on the command pool: commands that hold all its workers would keep the turn waiting.
  auto shared = std::make_shared<WindowTurn>(std::move(turn));
  // The turn is moved out of the shared holder, so this function is good for one run.
  if (!state.turn_threads->start([shared] { run_window_turn(std::move(*shared)); })) {
    // No thread will run the turn, so the flag claimed above is given back here.
    end_window_turn(state);
    return fail("failed to spawn thread");
  }
  return ok();
}

TurnEmitter window_emitter(WindowShell& window) {
  return std::make_shared<const std::function<void(const nlohmann::ordered_json&)>>(
      [&window](const nlohmann::ordered_json& event) { emit_event(window, event); });
}

namespace {

CommandResult say_command(CommandContext& context, const CommandArgs& args) {
  TOLVA_TRY_ASSIGN(auto text, args.required<std::string>("text"));
  TOLVA_TRY_ASSIGN(auto brief, args.optional<bool>("brief"));
  TOLVA_TRY_ASSIGN(auto tts, args.optional<bool>("tts"));
  if (auto started = say_with_emitter(*context.state, std::move(text), brief, tts,
                                      window_emitter(*context.window));
      !started) {
    return fail(started.error());
  }
  // Null means the turn has started, not that it has finished.
  return nlohmann::ordered_json(nullptr);
}

}  // namespace

void bind_say_command(CommandTable& table) { table.bind({"tolva_say", Runs::main, true, "", say_command}); }

}  // namespace tolva::shell
