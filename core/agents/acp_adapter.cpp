// One ACP turn is a small state machine driven by the agent's lines; its bookkeeping (the
// session id and the two sets of tool call ids) lives in the turn and is dropped with it. The ids
// are bounded in length and number, so an agent cannot grow a turn's memory without limit.
#include "agents/acp_adapter.h"

#include <unordered_set>

#include "agents/activity.h"
#include "agents/agent_args.h"
#include "agents/json_paths.h"
#include "agents/jsonrpc.h"
#include "agents/stdio_runner.h"
#include "agents/stream_parsers.h"
#include "agents/text_guard.h"
#include "common/json_write.h"
#include "common/unicode.h"

namespace tolva::agents {

using providers::DeltaCallback;
using providers::PermissionPrompt;

namespace {

// The first two cap the descriptive fields of a permission prompt. kInputLimit is compared with
// utf8::length of the prompt input, while kIdBytes is compared with the byte size of a tool call
// id.
constexpr size_t kMetaCap = 256;
constexpr size_t kKindCap = 64;
constexpr size_t kInputLimit = 4096;
constexpr size_t kIdBytes = 256;
constexpr size_t kIdSetSize = 1024;

// session_id stays empty until the reply to session/new arrives. The finished ids are filled by
// update() and the prompted ones by permission(), which consults both before it asks the user.
struct AcpSessionState {
  std::optional<std::string> session_id;
  std::unordered_set<std::string> finished_tool_calls;
  std::unordered_set<std::string> prompted_tool_calls;
};

// The order of the paths is their priority, since the first one that yields text ends the search.
// The result is a view, so the JSON value has to outlive it.
std::optional<std::string_view> first_text(const json& v,
                                           std::initializer_list<std::initializer_list<std::string_view>> paths) {
  for (auto path : paths) {
    if (auto t = text_at(v, path)) return t;
  }
  return std::nullopt;
}

std::string text_or_empty(const json& v, std::initializer_list<std::string_view> path) {
  auto t = text_at(v, path);
  return t ? std::string(*t) : std::string();
}

// handle() calls this for each parsed line that reports no error, whatever its method, because the
// model can be named in a reply or in a notification. The config options are looked at last and
// match by either id or category.
void detect_model(const providers::SharedObservedModel& observed, const json& v) {
  providers::record_observed_model(
      *observed, first_text(v, {{"result", "models", "currentModelId"},
                                {"result", "model"},
                                {"params", "model"},
                                {"params", "stats", "modelLabel"}}));
  const json* options = value_at(v, {"params", "update", "configOptions"});
  if (!options || !options->is_array()) return;
  for (const json& option : *options) {
    auto id = text_at(option, {"id"});
    auto category = text_at(option, {"category"});
    if ((id && *id == "model") || (category && *category == "model")) {
      providers::record_observed_model(*observed, text_at(option, {"currentValue"}));
    }
  }
}

// Works on whatever the agent sent: absent members become empty fields, and permission() decides
// afterwards whether the prompt may be shown.
PermissionPrompt build_prompt(const json& params, const json& call) {
  PermissionPrompt prompt;
  prompt.title = cap_meta_field(text_or_empty(call, {"title"}), kMetaCap);
  // A call with the kind "execute" and no toolName or name gets the tool "execute". If the text
  // found is empty or there is none, the title stands in, and without a title the word "tool".
  auto tool = first_text(call, {{"toolName"}, {"name"}, {"kind"}});
  if (tool && !tool->empty()) {
    prompt.tool = cap_meta_field(*tool, kMetaCap);
  } else {
    prompt.tool = prompt.title.empty() ? std::string("tool") : prompt.title;
  }
  prompt.kind = cap_meta_field(text_or_empty(call, {"kind"}), kKindCap);
  prompt.call_id = cap_meta_field(text_or_empty(call, {"toolCallId"}), kMetaCap);
  if (auto server = first_text(call, {{"serverName"}, {"server"}})) {
    prompt.server = cap_meta_field(*server, kMetaCap);
  } else if (auto named = text_at(params, {"serverName"})) {
    prompt.server = cap_meta_field(*named, kMetaCap);
  }
  const json* raw = value_at(call, {"rawInput"});
  // A string is taken bare, without JSON quotes; other values are written as compact JSON. Null is
  // treated like an absent input.
  if (raw && raw->is_string()) {
    prompt.input = sanitize_control_chars(raw->get_ref<const std::string&>());
  } else if (raw && !raw->is_null()) {
    prompt.input = sanitize_control_chars(jsonio::write_compact(*raw));
  }
  // The size is counted in bytes after control characters were handled, so it describes the text
  // shown and not the raw input. Nothing is cut here: permission() refuses an input over the limit
  // instead of showing part of it.
  prompt.input_bytes = prompt.input.size();
  prompt.input_truncated = false;
  prompt.input_missing = !raw || raw->is_null() || uni::is_blank(prompt.input);
  return prompt;
}

// No handler, an empty one and one that throws all count as a refusal. Catching here also lets the
// turn go on to send its reply, so the agent is not left waiting.
bool ask(const PermissionSlot& slot, const PermissionPrompt& prompt) {
  providers::PermissionHandler handler = slot.get();  // the lock is not held while it runs
  if (!handler || !*handler) return false;
  try {
    return (*handler)(prompt);
  } catch (...) {
    return false;
  }
}

// The segments of an option id, split at "_" and "-".
std::vector<std::string_view> segments(std::string_view id) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // The loop runs one step past the end so that the last segment is also stored: "allow-once"
  // gives "allow" and "once". Two adjacent separators give an empty segment. The results are views
  // into the id.
  for (size_t i = 0; i <= id.size(); ++i) {
    if (i == id.size() || id[i] == '_' || id[i] == '-') {
      out.push_back(id.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// Drives the conversation through three requests with the fixed ids 1, 2 and 3; the reply to each
// of the first two triggers the next one. An object serves a single turn.
class AcpTurn {
 public:
  AcpTurn(std::string prompt, const DeltaCallback& on_delta, const fs::path& cwd,
          providers::SharedObservedModel observed, SharedActivity activity,
          SharedPermission permission)
      : prompt_(std::move(prompt)), on_delta_(on_delta), cwd_(utf8::decode_lossy(cwd.string())),
        observed_(std::move(observed)), activity_(std::move(activity)),
        permission_(std::move(permission)) {}

  // Called for each line of the agent; the outcome tells the runner to read on, to finish or to
  // fail. The order of the checks matters, since one message can fit several of them.
  LineOutcome handle(std::string_view line, StdinWriter& writer, std::string& answer) {
    auto parsed = parse_line(line);
    // Output that does not parse is skipped, so stray log lines do not end the turn.
    if (!parsed) return LineOutcome::next();
    const json& v = *parsed;
    if (auto error = reported_error(v, "ACP: ", "ошибка ACP")) return LineOutcome::failed(*error);
    detect_model(observed_, v);
    auto method = text_at(v, {"method"});
    // This must come before the general request branch below, which would answer it with
    // method-not-found.
    if (method && *method == "session/request_permission") return permission(v, writer);
    if (is_response(v)) {
      auto id = integer_id(v);
      if (id == 1) return LineOutcome::written(writer.write_json_line(session_new()));
      if (id == 2) {
        auto session = text_at(v, {"result", "sessionId"});
        // session_prompt() dereferences the session id, so the turn cannot go on without one.
        if (!session || uni::is_blank(*session)) return LineOutcome::failed("ACP: session/new без sessionId");
        state_.session_id = std::string(*session);
        return LineOutcome::written(writer.write_json_line(session_prompt()));
      }
      if (id == 3) {
        // The final text is used only when no chunk has filled the answer; otherwise the caller
        // would receive the same text twice.
        if (answer.empty()) {
          if (auto text = nonempty_text_at(v, {"result", "text"})) emit_piece(*text, on_delta_, answer);
        }
        return LineOutcome::done();
      }
    }
    if (method && *method == "session/update") {
      update(v, answer);
      return LineOutcome::next();
    }
    // No client capabilities are declared, so any other request is one we do not serve; it still
    // gets an answer so the agent does not wait for one.
    if (is_request(v)) return LineOutcome::written(writer.write_json_line(method_not_found_reply(v)));
    return LineOutcome::next();
  }

  // Static because complete_stream() hands it to the runner as the opening message, before any
  // line is handled.
  static json initialize() {
    return {{"id", 1},
            {"jsonrpc", "2.0"},
            {"method", "initialize"},
            {"params", {{"clientInfo", {{"name", "tolva-desk"}, {"version", "0.1.0"}}},
                        {"protocolVersion", 1}}}};
  }

 private:
  json session_new() const {
    return {{"id", 2},
            {"jsonrpc", "2.0"},
            {"method", "session/new"},
            {"params", {{"cwd", cwd_}, {"mcpServers", json::array()}}}};
  }

  // Precondition: state_.session_id is set. handle() calls this right after storing it.
  json session_prompt() const {
    return {{"id", 3},
            {"jsonrpc", "2.0"},
            {"method", "session/prompt"},
            {"params", {{"prompt", json::array({{{"text", prompt_}, {"type", "text"}}})},
                        {"sessionId", *state_.session_id}}}};
  }

  // An update naming another session, or arriving before the session is known, is dropped. One
  // that carries no sessionId is accepted as belonging to this turn.
  void update(const json& v, std::string& answer) {
    if (auto session = text_at(v, {"params", "sessionId"})) {
      if (!state_.session_id || *state_.session_id != *session) return;
    }
    const json* update = value_at(v, {"params", "update"});
    if (!update) return;
    auto kind = text_at(*update, {"sessionUpdate"});
    if (!kind) return;
    if (*kind == "agent_message_chunk") {
      if (auto text = nonempty_text_at(*update, {"content", "text"})) emit_piece(*text, on_delta_, answer);
    } else if (*kind == "agent_thought_chunk") {
      if (auto text = text_at(*update, {"content", "text"})) {
        std::string_view trimmed = uni::trim(*text);
        if (!trimmed.empty()) send_activity(*activity_, providers::Thought{std::string(trimmed)});
      }
    } else if (*kind == "tool_call") {
      // The title serves as both the name and the summary of the call, with the kind and then
      // "tool" as fallbacks.
      auto name = first_text(*update, {{"title"}, {"kind"}});
      std::string title(name ? *name : "tool");
      send_activity(*activity_, providers::ToolCall{text_or_empty(*update, {"toolCallId"}), title,
                                                    title, json_text_at(*update, {"rawInput"})});
    } else if (*kind == "tool_call_update") {
      auto status = text_at(*update, {"status"});
      // Intermediate states such as "in_progress" raise nothing, so a result is reported only for
      // a final status.
      if (!status || (*status != "completed" && *status != "failed")) return;
      std::string id = text_or_empty(*update, {"toolCallId"});
      // Both bounds limit only what is remembered; the result is still sent as activity when the
      // id is not stored. permission() uses the set to avoid asking about a call that is already
      // over.
      if (!id.empty() && id.size() <= kIdBytes && state_.finished_tool_calls.size() < kIdSetSize) {
        state_.finished_tool_calls.insert(id);
      }
      send_activity(*activity_, providers::ToolResult{id, "tool", json_text_at(*update, {"content"}),
                                                      *status == "completed"});
    }
  }

  // Every path but the one over the id limit sends a reply, since the agent is waiting for it. A
  // request that fails a check is answered with a refusal without the user being asked.
  LineOutcome permission(const json& request, StdinWriter& writer) {
    static const json empty = json::object();
    const json* params_ptr = value_at(request, {"params"});
    const json& params = params_ptr ? *params_ptr : empty;
    const json* call_ptr = value_at(params, {"toolCall"});
    const json& call = call_ptr ? *call_ptr : empty;

    auto session = text_at(params, {"sessionId"});
    // Both ids must be present and equal. Two missing ids do not count as a match.
    bool matches = session && state_.session_id && *state_.session_id == *session;
    PermissionPrompt prompt = build_prompt(params, call);

    // The checks use the id as received and not the capped prompt.call_id, which is meant for
    // display.
    std::string raw_id = text_or_empty(call, {"toolCallId"});
    bool surfaced = false;
    if (matches && raw_id.size() <= kIdBytes && !uni::is_blank(raw_id)) {
      // With 1024 ids stored the turn fails before the lookup, so even a repeated id ends it at
      // that point.
      if (state_.prompted_tool_calls.size() > kIdSetSize - 1) {
        return LineOutcome::failed("ACP: превышен лимит toolCallId в сессии");
      }
      if (!state_.finished_tool_calls.contains(raw_id)) {
        // insert() reports true only for a new id, so a second request for the same call is not
        // shown again and gets the refusal. The id is recorded before the input checks, so a call
        // refused for its input cannot come back with another one.
        surfaced = state_.prompted_tool_calls.insert(raw_id).second;
      }
    }
    bool allow = false;
    // An input of length 4096 is still shown and one of 4097 is not. An "execute" call without
    // input is refused unasked, because the user could not see what would run.
    if (surfaced && utf8::length(prompt.input) <= kInputLimit &&
        !(prompt.kind == "execute" && prompt.input_missing)) {
      allow = ask(*permission_, prompt);
    }

    // The answer degrades towards refusal: if the user allowed the call but no acceptable
    // "allow_once" option exists, "reject_once" is tried. Without either, or when options is not
    // an array, the outcome is "cancelled".
    std::optional<std::string> chosen;
    const json* options = value_at(params, {"options"});
    if (options && options->is_array()) {
      if (allow) chosen = select_permission_option(*options, "allow_once");
      if (!chosen) chosen = select_permission_option(*options, "reject_once");
    }
    json outcome = chosen ? json{{"optionId", *chosen}, {"outcome", "selected"}}
                          : json{{"outcome", "cancelled"}};
    const json* id = value_at(request, {"id"});
    // The id goes back exactly as received, number or string, because the agent matches the reply
    // by it.
    json reply = {{"id", id ? *id : json(nullptr)},
                  {"jsonrpc", "2.0"},
                  {"result", {{"outcome", std::move(outcome)}}}};
    return LineOutcome::written(writer.write_json_line(reply));
  }

  std::string prompt_;
  // Held by reference, so the callback has to outlive the turn; complete_stream() keeps the turn
  // within its own call.
  const DeltaCallback& on_delta_;
  std::string cwd_;
  providers::SharedObservedModel observed_;
  SharedActivity activity_;
  SharedPermission permission_;
  AcpSessionState state_;
};

}  // namespace

// The stated kind is not enough: the id is checked as well, so an option of kind "allow_once" with
// the id "allow_always" is passed over and the search continues.
std::optional<std::string> select_permission_option(const json& options,
                                                    std::string_view wanted_kind) {
  if (!options.is_array()) return std::nullopt;
  for (const json& option : options) {
    auto kind = text_at(option, {"kind"});
    if (!kind || *kind != wanted_kind) continue;
    auto id = text_at(option, {"optionId"});
    if (!id) continue;
    // Lower case serves the comparison only; the agent gets back its own spelling.
    std::string lower = uni::ascii_lower(*id);
    // These ids need whole-string matches. "allowalways" has no separator, and the segments of the
    // others, such as "allow" and "workspace", do not include "always".
    if (lower == "allowalways" || lower == "allow_workspace" || lower == "allow-workspace" ||
        lower == "allow_for_session" || lower == "allow-for-session") {
      continue;
    }
    bool refused = false;
    for (std::string_view segment : segments(lower)) {
      if (segment == "always") refused = true;
      if (wanted_kind == "allow_once" && (segment == "reject" || segment == "deny")) refused = true;
      // Only whole segments count, so "disallow" is accepted for a rejection while "allow_once" is
      // not.
      if (wanted_kind == "reject_once" && segment == "allow") refused = true;
    }
    if (!refused) return std::string(*id);
  }
  return std::nullopt;
}

// The permission slot starts without a handler, so requests are refused until one is set.
AcpAdapter::AcpAdapter(fs::path program, std::vector<std::string> args, fs::path cwd,
                       AcpOptions options)
    : program_(std::move(program)), args_(std::move(args)), cwd_(std::move(cwd)),
      options_(options), permission_(std::make_shared<PermissionSlot>()) {}

// Turns share the slot by pointer, so a new handler also applies to the next request of a turn
// already running. This is also why the method can be const.
void AcpAdapter::set_permission_handler(providers::PermissionHandler handler) const {
  permission_->set(std::move(handler));
}

// The lambda captures the turn by reference; both are locals of this call, which returns only with
// the runner's result.
Result<std::string> AcpAdapter::complete_stream(std::string_view system, std::string_view user,
                                                const DeltaCallback& on_delta) const {
  AcpTurn turn(compose_cli_prompt(system, user), on_delta, cwd_, observed_, activity_, permission_);
  auto handler = [&turn](std::string_view line, StdinWriter& writer, std::string& answer) {
    return turn.handle(line, writer, answer);
  };
  return run_stdio_interactive(program_, args_, cwd_, AcpTurn::initialize(), handler,
                               {options_.agent, options_.limits, nullptr});
}

}  // namespace tolva::agents
