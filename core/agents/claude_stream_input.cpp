/*
 * Runs Claude for one turn with the prompt sent as a JSON message on standard input. The system
 * and user texts are joined into one prompt and wrapped as a user message, and each output line
 * then goes to the activity events and to the parser that builds the answer.
 */
#include "agents/claude_stream_input.h"

#include "agents/activity.h"
#include "agents/agent_args.h"
#include "agents/cli_runner.h"
#include "agents/stream_parsers.h"
#include "common/json_write.h"

namespace tolva::agents {

using providers::DeltaCallback;

nlohmann::json stream_input_message(std::string_view prompt) {
  return {{"message",
           {{"content", nlohmann::json::array({{{"text", prompt}, {"type", "text"}}})},
            {"role", "user"}}},
          {"type", "user"}};
}

std::string format_stream_input(std::string_view prompt) {
  return jsonio::write_compact(stream_input_message(prompt));
}

ClaudeStreamInputAdapter::ClaudeStreamInputAdapter(fs::path program,
                                                   std::optional<std::string> model,
                                                   RunLimits limits)
    : program_(std::move(program)), model_(std::move(model)), limits_(limits) {}

Result<std::vector<std::string>> ClaudeStreamInputAdapter::build_duplex_args() const {
  // With no bridge the settings stay inline and no folder is created, so keeping only the argument
  // list loses nothing.
  TOLVA_TRY_ASSIGN(auto built, build_claude_args_with_perm(model_, std::nullopt));
  std::vector<std::string> args = std::move(built.args);
  args.push_back("--input-format");
  args.push_back("stream-json");
  return args;
}

Result<std::string> ClaudeStreamInputAdapter::complete_stream(std::string_view system,
                                                              std::string_view user,
                                                              const DeltaCallback& on_delta) const {
  TOLVA_TRY_ASSIGN(auto args, build_duplex_args());
  std::string input = format_stream_input(compose_cli_prompt(system, user));
  // The line feed ends the message; those inside the prompt are escaped by JSON, so the message
  // stays on one line.
  input.push_back('\n');
  auto handler = [this, &on_delta](std::string_view line, std::string& answer) -> Status {
    // Raised before parsing, so a line's events go out even when the parser then returns an error.
    emit_activity_from_json(*activity_, line);
    return parse_claude_stream_line_with_model(line, on_delta, answer, observed_.get());
  };
  return run_cli_streaming(program_, args, input, handler, {AgentKind::Claude, limits_, nullptr});
}

}  // namespace tolva::agents
