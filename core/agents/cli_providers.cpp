// The common frame of a turn: locate the program (a missing one fails at once with the
// provider's "не найден в PATH" text), compose the prompt, run the agent. The line handlers
// raise activity first and parse the answer second, for every line.
#include "agents/cli_providers.h"

#include "agents/activity.h"
#include "agents/agent_args.h"
#include "agents/cli_runner.h"
#include "agents/permission_bridge.h"
#include "agents/stream_parsers.h"

namespace tolva::agents {

using providers::DeltaCallback;
using providers::ObservedModelSlot;

namespace {

// A locator set in the options replaces the standard search completely: when it returns none,
// find_binary is not tried as a second choice and the turn fails.
std::optional<fs::path> locate(const CliOptions& options, std::string_view name) {
  if (options.locate) return options.locate(name);
  return find_binary(name);
}

using Parser = Status (*)(std::string_view, const DeltaCallback&, std::string&, ObservedModelSlot*);

// Activity, then the answer parser, for one line.
CliLineHandler json_line_handler(SharedActivity activity, providers::SharedObservedModel observed,
                                 Parser parse, const DeltaCallback& on_delta) {
  // The handler owns its shares of the two slots but holds on_delta only by reference, so it must
  // not be kept beyond the complete_stream call that made it. That holds here because the runner
  // calls it on the same thread and returns before on_delta goes away.
  return [activity = std::move(activity), observed = std::move(observed), parse,
          &on_delta](std::string_view line, std::string& answer) -> Status {
    emit_activity_from_json(*activity, line);
    // Only the parser's status reaches the runner, which ends the turn when it is a failure; the
    // activity step has no say in that.
    return parse(line, on_delta, answer, observed.get());
  };
}

}  // namespace

// --- Claude ---------------------------------------------------------------------------------

ClaudeCliProvider::ClaudeCliProvider(std::optional<std::string> model, CliOptions options)
    : model_(std::move(model)), options_(std::move(options)),
      permission_(std::make_shared<PermissionSlot>()) {}

// Only the observed-model and activity slots go to the base. The permission slot is made anew, so
// a handler set on the provider that lent the slots is not seen here and has to be set again on
// this object.
ClaudeCliProvider::ClaudeCliProvider(std::optional<std::string> model,
                                     providers::SharedObservedModel observed,
                                     SharedActivity activity, CliOptions options)
    : AgentProvider(std::move(observed), std::move(activity)), model_(std::move(model)),
      options_(std::move(options)), permission_(std::make_shared<PermissionSlot>()) {}

// Const because it changes what the shared slot holds, not the provider itself. A turn reads the
// slot once, near its start, so a handler set while a turn runs counts from the next turn on.
void ClaudeCliProvider::set_permission_handler(providers::PermissionHandler handler) const {
  permission_->set(std::move(handler));
}

Result<std::string> ClaudeCliProvider::complete_stream(std::string_view system,
                                                       std::string_view user,
                                                       const DeltaCallback& on_delta) const {
  auto program = locate(options_, "claude");
  if (!program) return fail("Claude CLI (`claude`) не найден в PATH");
  providers::PermissionHandler handler = permission_->get();

  // One gate is made per turn and given to both the runner and the bridge. With separate gates,
  // the runner's idle limit would not learn that the bridge is waiting for the user.
  RunOptions run{AgentKind::Claude, options_.limits, std::make_shared<IdleGate>()};
  std::unique_ptr<ClaudePermissionBridge> bridge;
  std::optional<BridgeRef> ref;
  // With no handler set, no bridge starts and ref stays empty, so the arguments are built without
  // one. A bridge that fails to start ends the turn here, before the agent process exists.
  if (handler) {
    TOLVA_TRY_ASSIGN(auto started, ClaudePermissionBridge::start(handler, {options_.permission_deadline, run.gate}));
    bridge = std::move(started);
    ref = bridge->ref();
  }
  // This has to follow the bridge's start, since the arguments take in its ref. The runner gets
  // only args.args, but the whole args value must stay a named local until the return, because it
  // keeps the settings folder in place while the agent runs.
  TOLVA_TRY_ASSIGN(auto args, build_claude_args_with_perm(model_, ref));
  std::string prompt = compose_cli_prompt(system, user);
  // The bridge and the settings folder outlive the agent: both are released on return.
  return run_cli_streaming(*program, args.args, prompt,
                           json_line_handler(activity_, observed_,
                                             parse_claude_stream_line_with_model, on_delta),
                           run);
}

// --- Codex ----------------------------------------------------------------------------------

CodexCliProvider::CodexCliProvider(std::optional<std::string> model, CliOptions options)
    : model_(std::move(model)), options_(std::move(options)) {}

CodexCliProvider::CodexCliProvider(std::optional<std::string> model,
                                   providers::SharedObservedModel observed,
                                   SharedActivity activity, CliOptions options)
    : AgentProvider(std::move(observed), std::move(activity)), model_(std::move(model)),
      options_(std::move(options)) {}

Result<std::string> CodexCliProvider::complete_stream(std::string_view system, std::string_view user,
                                                      const DeltaCallback& on_delta) const {
  auto program = locate(options_, "codex");
  if (!program) return fail("Codex CLI (`codex`) не найден в PATH");
  // The composed prompt is a temporary passed as a view; it lives until the full expression ends,
  // which is after the runner returns. The gate is null because nothing in this turn waits for the
  // user.
  return run_cli_streaming(*program, codex_args(model_), compose_cli_prompt(system, user),
                           json_line_handler(activity_, observed_,
                                             parse_codex_json_line_with_model, on_delta),
                           {AgentKind::Codex, options_.limits, nullptr});
}

// --- Antigravity ----------------------------------------------------------------------------

AgyCliProvider::AgyCliProvider(std::optional<std::string> model, CliOptions options)
    : model_(std::move(model)), options_(std::move(options)) {}

Result<std::string> AgyCliProvider::complete_stream(std::string_view system, std::string_view user,
                                                    const DeltaCallback& on_delta) const {
  auto program = locate(options_, "agy");
  if (!program) return fail("Antigravity CLI (`agy`) не найден в PATH");
  // Here the prompt travels as a program argument, so it counts against the operating system's
  // limit on argument length. Standard input gets an empty text and is closed, so an agent that
  // reads it sees the end at once.
  return run_cli_streaming(*program, build_agy_args(compose_cli_prompt(system, user), model_), "",
                           json_line_handler(activity_, observed_,
                                             parse_agy_stream_line_with_model, on_delta),
                           {AgentKind::Agy, options_.limits, nullptr});
}

// --- Devin ----------------------------------------------------------------------------------

DevinCliProvider::DevinCliProvider(CliOptions options) : options_(std::move(options)) {}

// Runs the same turn as complete_stream with a callback that drops the pieces; the answer is the
// text the runner gathered.
Result<std::string> DevinCliProvider::complete(std::string_view system, std::string_view user) const {
  return complete_stream(system, user, ignore_deltas());
}

Result<std::string> DevinCliProvider::complete_stream(std::string_view system, std::string_view user,
                                                      const DeltaCallback& on_delta) const {
  auto program = locate(options_, "devin");
  if (!program) return fail("Devin CLI (`devin`) не найден в PATH");
  // Each output line is answer text as it stands, not JSON. The runner has removed the line ends,
  // so a newline is put back before every line once the answer holds text: "a" then "b" gives
  // "a\nb", with no newline after the last line. Blank lines ahead of the first text add nothing,
  // as the test looks at the answer and not at a line count.
  auto plain = [&on_delta](std::string_view line, std::string& answer) -> Status {
    if (!answer.empty()) emit_piece("\n", on_delta, answer);
    emit_piece(line, on_delta, answer);
    return ok();
  };
  // The plain handler accepts every line, so an error text for this turn comes from the runner: a
  // failed start, write or read, or the way the agent ended.
  return run_cli_streaming(*program, devin_args(), compose_cli_prompt(system, user), plain,
                           {AgentKind::Devin, options_.limits, nullptr});
}

}  // namespace tolva::agents
