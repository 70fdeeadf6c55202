/*
 * Builds the client's messages for a Codex app-server conversation, reads what comes back, and
 * drives one turn with both. The runner is given the initialize request to open with; the handler
 * then moves forward on response ids, where 1 leads to the initialized notification and
 * thread/start, and 2 leads to turn/start with the thread id just received. The ids in the
 * builders and those tested in the handler must therefore stay in step. After that, notifications
 * feed the answer and the activity slot until the turn completes or fails.
 */
#include "agents/codex_app_server.h"

#include "agents/activity.h"
#include "agents/agent_args.h"
#include "agents/json_paths.h"
#include "agents/jsonrpc.h"
#include "agents/stdio_runner.h"
#include "agents/stream_parsers.h"
#include "common/unicode.h"

namespace tolva::agents {

using providers::DeltaCallback;

json codex_initialize_request() {
  return {{"id", 1},
          {"jsonrpc", "2.0"},
          {"method", "initialize"},
          {"params", {{"clientInfo", {{"name", "tolva-desk"}, {"version", "0.1.0"}}}}}};
}

json codex_initialized_notification() { return {{"jsonrpc", "2.0"}, {"method", "initialized"}}; }

json codex_thread_start_request(const fs::path& cwd, const std::optional<std::string>& model) {
  // A path may hold bytes that are not UTF-8, which JSON text cannot carry, so it is decoded
  // lossily first.
  json params = {{"cwd", utf8::decode_lossy(cwd.string())}};
  if (model) params["model"] = *model;
  return {{"id", 2}, {"jsonrpc", "2.0"}, {"method", "thread/start"}, {"params", std::move(params)}};
}

json codex_turn_start_request(uint64_t id, std::string_view prompt, std::string_view thread_id) {
  return {{"id", id},
          {"jsonrpc", "2.0"},
          {"method", "turn/start"},
          {"params", {{"input", json::array({{{"text", prompt}, {"type", "text"}}})},
                      {"threadId", thread_id}}}};
}

// A reply without a text id does not stop the turn: turn/start is still sent, with "default" as
// its thread.
std::string codex_thread_id(const json& response) {
  auto id = text_at(response, {"result", "thread", "id"});
  return id ? std::string(*id) : std::string("default");
}

std::optional<std::string> codex_reported_error(const json& message) {
  return reported_error(message, "Codex app-server: ", "ошибка Codex app-server");
}

std::optional<std::string> codex_failure_notice(const json& message) {
  // Only the JSON boolean true counts as a retry; a missing member or the text "true" is treated
  // as a final failure.
  const json* retry = value_at(message, {"params", "willRetry"});
  if (retry && retry->is_boolean() && retry->get<bool>()) return std::nullopt;
  auto text = text_at(message, {"params", "error", "message"});
  if (!text) text = text_at(message, {"params", "message"});
  return "Codex app-server: " + std::string(text ? *text : "ошибка Codex app-server");
}

// The returned view points into the message, so it must be used or copied while that message is
// alive.
std::optional<std::string_view> codex_reported_model(const json& message) {
  for (auto path : {std::initializer_list<std::string_view>{"result", "model"},
                    std::initializer_list<std::string_view>{"result", "thread", "model"},
                    std::initializer_list<std::string_view>{"params", "model"}}) {
    if (auto t = text_at(message, path)) return t;
  }
  return std::nullopt;
}

CodexAppServerAdapter::CodexAppServerAdapter(fs::path program, std::optional<std::string> model,
                                             fs::path cwd, RunLimits limits)
    : program_(std::move(program)), model_(std::move(model)), cwd_(std::move(cwd)), limits_(limits) {}

Result<std::string> CodexAppServerAdapter::complete_stream(std::string_view system,
                                                           std::string_view user,
                                                           const DeltaCallback& on_delta) const {
  const std::string prompt = compose_cli_prompt(system, user);
  auto handler = [&](std::string_view line, StdinWriter& writer, std::string& answer) {
    auto parsed = parse_line(line);
    // A line that is not JSON is skipped, not treated as a failure.
    if (!parsed) return LineOutcome::next();
    const json& v = *parsed;
    // This must come before the id checks: an error reply also counts as a response, so a refused
    // initialize would otherwise be followed by thread/start as if it had worked.
    if (auto error = codex_reported_error(v)) return LineOutcome::failed(*error);
    providers::record_observed_model(*observed_, codex_reported_model(v));
    if (is_response(v)) {
      auto id = integer_id(v);
      if (id == 1) {
        // The notification has to go out before thread/start, as it closes the handshake.
        if (Status s = writer.write_json_line(codex_initialized_notification()); !s) {
          return LineOutcome::failed(s.error());
        }
        return LineOutcome::written(writer.write_json_line(codex_thread_start_request(cwd_, model_)));
      }
      // The turn takes id 3 because 1 and 2 are used by the earlier requests. The reply to 3
      // matches neither test and falls through to the general parsing below.
      if (id == 2) {
        return LineOutcome::written(
            writer.write_json_line(codex_turn_start_request(3, prompt, codex_thread_id(v))));
      }
    }
    auto method = text_at(v, {"method"});
    if (method && *method == "turn/completed") return LineOutcome::done();
    // A failed turn still completes; what streamed before the failure is not the answer.
    if (method && (*method == "error" || *method == "turn/failed")) {
      // None means the agent will retry, so reading goes on and the text gathered so far is kept.
      auto failure = codex_failure_notice(v);
      return failure ? LineOutcome::failed(*failure) : LineOutcome::next();
    }
    if (method && *method == "item/commandExecution/outputDelta") {
      // Command output goes to the activity slot and never into the answer. A chunk "  ok\n" is
      // sent as "ok", and one of only white space is dropped.
      if (auto delta = text_at(v, {"params", "delta"})) {
        std::string_view trimmed = uni::trim(*delta);
        if (!trimmed.empty()) send_activity(*activity_, providers::Thought{std::string(trimmed)});
      }
      return LineOutcome::next();
    }
    if (method && *method == "item/agentMessage/delta") {
      if (auto delta = nonempty_text_at(v, {"params", "delta"})) emit_piece(*delta, on_delta, answer);
      return LineOutcome::next();
    }
    // Tested before the general parsing so that the agent gets its reply and does not stay
    // waiting.
    if (is_request(v)) return LineOutcome::written(writer.write_json_line(codex_request_reply(v)));
    emit_activity_from_json(*activity_, line);
    if (Status parsed_line = parse_codex_json_line_with_model(line, on_delta, answer, observed_.get());
        !parsed_line) {
      return LineOutcome::failed(parsed_line.error());
    }
    return LineOutcome::next();
  };
  return run_stdio_interactive(program_, {"app-server"}, cwd_, codex_initialize_request(), handler,
                               {AgentKind::Codex, limits_, nullptr});
}

}  // namespace tolva::agents
