// Claude "assistant"/"user" messages, Codex "item.*" events and Antigravity "step_update" events
// map onto the four activity kinds. Nothing carries over between lines: a call and its result
// are tied together only by their ids.
#include "agents/activity.h"

#include "agents/json_paths.h"
#include "common/unicode.h"

namespace tolva::agents {

using providers::ProviderActivity;
using providers::Swarm;
using providers::Thought;
using providers::ToolCall;
using providers::ToolResult;

namespace {

// Covers a missing path with the fallback, so events can be built without checking each member.
std::string text_or(const json& v, std::initializer_list<std::string_view> path,
                    std::string_view fallback) {
  auto t = text_at(v, path);
  return std::string(t ? *t : fallback);
}

void claude_tool_use(const ActivitySlot& slot, const json& block) {
  std::string id = text_or(block, {"id"}, "");
  std::string name = text_or(block, {"name"}, "tool");
  std::string input = json_text_at(block, {"input"});
  std::string summary = name;
  // The first member present wins: an input with both "command" and "name" is summarised by the
  // command. If none is there, the tool's name remains.
  for (std::string_view member : {"command", "Role", "name"}) {
    if (auto t = text_at(block, {"input", member})) {
      summary = std::string(*t);
      break;
    }
  }
  std::string lower = uni::to_lower(name);
  // A substring match on the lowered name, so "Run_SubAgent" counts. The swarm event comes in
  // addition to the tool call below and before it.
  if (lower.contains("swarm") || lower.contains("subagent")) {
    send_activity(slot, Swarm{summary, "работает", input});
  }
  send_activity(slot, ToolCall{id, name, summary, input});
}

// The flag selects which blocks count: tool results are taken from user messages, thinking and
// tool use from assistant ones. Other blocks are skipped without ending the loop.
void claude_message(const ActivitySlot& slot, const json& v, bool user) {
  const json* content = value_at(v, {"message", "content"});
  if (!content || !content->is_array()) return;
  for (const json& block : *content) {
    auto type = text_at(block, {"type"});
    if (!type) continue;
    if (user && *type == "tool_result") {
      std::string output;
      const json* c = value_at(block, {"content"});
      // A plain string is taken as it is, while structured content goes through json_text_at.
      if (c && c->is_string()) output = c->get<std::string>();
      else output = json_text_at(block, {"content"});
      const json* err = value_at(block, {"is_error"});
      // Only a literal true marks a failure; a missing or non-boolean is_error counts as success.
      bool ok = !(err && err->is_boolean() && err->get<bool>());
      send_activity(slot, ToolResult{text_or(block, {"tool_use_id"}, ""), "tool", output, ok});
    } else if (!user && *type == "thinking") {
      auto t = text_at(block, {"thinking"});
      if (!t) continue;
      std::string_view trimmed = uni::trim(*t);
      if (trimmed.empty()) continue;
      send_activity(slot, Thought{std::string(utf8::prefix(trimmed, 180))});
    } else if (!user && *type == "tool_use") {
      claude_tool_use(slot, block);
    }
  }
}

// Judges a command by its exit code: 0 is success, 1 and -1 are failures. A missing code, null, a
// string or a fraction says nothing about failure and counts as success.
bool exit_ok(const json& item) {
  const json* code = value_at(item, {"exit_code"});
  if (!code) return true;
  // In nlohmann::json is_number_integer() is also true for unsigned values, so they are excluded
  // here and read with their own type below.
  if (code->is_number_integer() && !code->is_number_unsigned()) return code->get<int64_t>() == 0;
  if (code->is_number_unsigned()) {
    uint64_t u = code->get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return true;
    return u == 0;
  }
  return true;
}

// The started and completed events carry the same item, so its id ties the ToolCall to the later
// ToolResult. Other item types raise nothing.
void codex_item(const ActivitySlot& slot, const json& v, bool completed) {
  const json* item = value_at(v, {"item"});
  if (!item) return;
  auto type = text_at(*item, {"type"});
  if (!type || (*type != "mcp_tool_call" && *type != "command_execution")) return;
  std::string id = text_or(*item, {"id"}, "");
  std::string name(*type);
  if (completed) {
    send_activity(slot, ToolResult{id, name, text_or(*item, {"aggregated_output"}, ""),
                                   exit_ok(*item)});
    return;
  }
  // Falls back from the command to the tool and then to the item type: an "mcp_tool_call" with the
  // tool "search" and no command shows "search".
  std::string command = text_or(*item, {"command"}, text_or(*item, {"tool"}, name));
  send_activity(slot, ToolCall{id, name, command, command});
}

void step_update(const ActivitySlot& slot, const json& v) {
  const json* su = value_at(v, {"step_update"});
  if (!su) return;
  std::string step = text_or(*su, {"step_type"}, "");
  if (step == "thought" || step == "planner_thought") {
    if (auto t = text_at(*su, {"text_delta"})) {
      std::string_view trimmed = uni::trim(*t);
      if (!trimmed.empty()) send_activity(slot, Thought{std::string(trimmed)});
    }
    // Returns even when there was no text, so a thought step never reaches the tool handling
    // below.
    return;
  }
  if (step != "mcp_tool" && step != "tool_call" && step != "run_command") return;
  std::string name = text_or(*su, {"tool_name"}, step);
  // The step index serves as the id, turned into text because it need not be a string. The call
  // and its result match only if both carry the same index.
  std::string id = json_text_at(*su, {"step_index"});
  auto state = text_at(*su, {"state"});
  // Only the exact state "DONE" yields a result, reported as successful. Any other state, or none,
  // raises a ToolCall, so several updates before the end raise several calls with one id.
  if (state && *state == "DONE") {
    send_activity(slot, ToolResult{id, name, text_or(*su, {"output"}, ""), true});
    return;
  }
  std::string input;
  if (auto cmd = text_at(*su, {"command"})) input = std::string(*cmd);
  else input = json_text_at(*su, {"input"});
  send_activity(slot, ToolCall{id, name, name, input});
}

}  // namespace

// Both an absent sink and an empty function are skipped, so events are dropped while nobody
// listens. The sink runs inside slot.with, unlike the permission handler, which is first copied
// out of its slot.
void send_activity(const ActivitySlot& slot, const ProviderActivity& event) {
  slot.with([&](const providers::ActivitySink& sink) {
    if (sink && *sink) (*sink)(event);
  });
}

// Lines that are blank, do not parse or have an unknown type are ignored without an error. The
// "event" member is tested first, as step updates are recognised by it and not by "type".
void emit_activity_from_json(const ActivitySlot& slot, std::string_view line) {
  std::string_view trimmed = uni::trim(line);
  if (trimmed.empty()) return;
  auto parsed = parse_line(trimmed);
  if (!parsed) return;
  const json& v = *parsed;
  if (auto ev = text_at(v, {"event"}); ev && *ev == "step_update") {
    step_update(slot, v);
    return;
  }
  auto type = text_at(v, {"type"});
  if (!type) return;
  if (*type == "user") claude_message(slot, v, true);
  else if (*type == "assistant") claude_message(slot, v, false);
  else if (*type == "item.started") codex_item(slot, v, false);
  else if (*type == "item.completed") codex_item(slot, v, true);
}

}  // namespace tolva::agents
