// Activity events raised from agent output lines, as the sink receives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/activity.h"

namespace tolva::agents {
namespace {

using namespace providers;

// Writes an event as one line, so that a whole list of events compares as plain strings.
// std::visit needs an overload for each alternative, so a new kind of event does not compile until
// V handles it. Empty fields stay visible between the bars: "call||tool|tool|null" has an empty
// id, the name and summary "tool", and the input null.
std::string show(const ProviderActivity& e) {
  struct V {
    std::string operator()(const Thought& t) const { return "thought|" + t.text; }
    std::string operator()(const ToolCall& t) const {
      return "call|" + t.id + "|" + t.name + "|" + t.summary + "|" + t.input;
    }
    std::string operator()(const ToolResult& t) const {
      return std::string("result|") + t.id + "|" + t.name + "|" + t.output + "|" + (t.ok ? "ok" : "fail");
    }
    std::string operator()(const Swarm& s) const {
      return "swarm|" + s.member + "|" + s.status + "|" + s.detail;
    }
  };
  return std::visit(V{}, e);
}

// Feeds one line to a new slot and returns what its sink saw. The list is returned as soon as the
// emit call comes back, so the tests count on the sink being called before that, in order.
std::vector<std::string> events_of(const std::string& line) {
  ActivitySlot slot;
  std::vector<std::string> seen;
  slot.set(std::make_shared<const std::function<void(const ProviderActivity&)>>(
      [&](const ProviderActivity& e) { seen.push_back(show(e)); }));
  emit_activity_from_json(slot, line);
  return seen;
}

TEST(Activity, EventsFromEachAgentFormat) {
  // Longer than the 180 characters kept. The first case also puts two spaces in front: trimming
  // before the cut leaves 180 letters, while cutting first would leave 178.
  const std::string long_thought(500, 't');
  struct Case {
    const char* title;
    std::string line;
    std::vector<std::string> events;
  };
  // Structured input and output are parsed and written out again, so keys come out sorted:
  // {"type":"text","text":"x"} is expected as {"text":"x","type":"text"}. A plain string such as
  // "fine" stays without quotes. A missing id gives an empty string in a message block, but the
  // text null for a step without step_index. The summary falls back to the tool's name where the
  // input offers nothing to show, as in the case without input or name.
  const Case cases[] = {
      {"thinking cut to 180 characters after trimming",
       R"({"type":"assistant","message":{"content":[{"type":"thinking","thinking":"  )" + long_thought + R"("}]}})",
       {"thought|" + std::string(180, 't')}},
      {"blank thinking raises nothing",
       R"({"type":"assistant","message":{"content":[{"type":"thinking","thinking":"   "}]}})", {}},
      {"tool use summarised by its command",
       R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t1","name":"Task","input":{"command":"ls"}}]}})",
       {R"(call|t1|Task|ls|{"command":"ls"})"}},
      {"sub-agent raises Swarm then ToolCall",
       R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t2","name":"run_subagent","input":{"Role":"critic"}}]}})",
       {R"(swarm|critic|работает|{"Role":"critic"})", R"(call|t2|run_subagent|critic|{"Role":"critic"})"}},
      {"tool use without input or name",
       R"({"type":"assistant","message":{"content":[{"type":"tool_use"}]}})", {"call||tool|tool|null"}},
      {"two tool results in block order",
       R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"a","content":"fine"},{"type":"tool_result","tool_use_id":"b","is_error":true,"content":[{"type":"text","text":"x"}]}]}})",
       {"result|a|tool|fine|ok", R"(result|b|tool|[{"text":"x","type":"text"}]|fail)"}},
      {"codex command started",
       R"({"type":"item.started","item":{"id":"i1","type":"command_execution","command":"make"}})",
       {"call|i1|command_execution|make|make"}},
      {"codex mcp call named by its tool",
       R"({"type":"item.started","item":{"id":"i2","type":"mcp_tool_call","tool":"read"}})",
       {"call|i2|mcp_tool_call|read|read"}},
      {"codex exit code 2 fails",
       R"({"type":"item.completed","item":{"id":"i1","type":"command_execution","aggregated_output":"err","exit_code":2}})",
       {"result|i1|command_execution|err|fail"}},
      {"codex without exit code is ok",
       R"({"type":"item.completed","item":{"id":"i1","type":"command_execution"}})",
       {"result|i1|command_execution||ok"}},
      {"codex agent message raises nothing",
       R"({"type":"item.completed","item":{"type":"agent_message","text":"hi"}})", {}},
      {"step running", R"({"event":"step_update","step_update":{"step_type":"run_command","step_index":3,"state":"RUNNING","command":"ls"}})",
       {"call|3|run_command|run_command|ls"}},
      {"step done", R"({"event":"step_update","step_update":{"step_type":"run_command","step_index":3,"state":"DONE","output":"o","tool_name":"sh"}})",
       {"result|3|sh|o|ok"}},
      {"lower-case done is not done", R"({"event":"step_update","step_update":{"step_type":"mcp_tool","state":"done","input":{"a":1}}})",
       {R"(call|null|mcp_tool|mcp_tool|{"a":1})"}},
      {"planner thought, not cut",
       R"({"event":"step_update","step_update":{"step_type":"planner_thought","text_delta":" plan "}})", {"thought|plan"}},
      {"not JSON", "garbage", {}},
  };
  for (const auto& c : cases) {
    // The rows share one EXPECT, so the title is what tells them apart in a failure.
    SCOPED_TRACE(c.title);
    EXPECT_EQ(events_of(c.line), c.events);
  }
}

TEST(Activity, AbsurdlyDeepInputIsNotFollowed) {
  const size_t depth = 100000;
  // 100000 arrays inside one another form valid JSON, but code that recurses once per level could
  // run out of stack on them. The line must raise nothing, and the process must survive it.
  std::string input = std::string(depth, '[') + std::string(depth, ']');
  std::string line = R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash","input":)" +
                     input + "}]}}";
  EXPECT_TRUE(events_of(line).empty());
  // Three levels of nesting around a string made of closing brackets. Those brackets are text, not
  // structure: the line must still raise its event, with the input unchanged.
  std::string shallow = R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash","input":[[["]]]"]]]}]}})";
  EXPECT_EQ(events_of(shallow), std::vector<std::string>({R"(call||Bash|Bash|[[["]]]"]]])"}));
}

TEST(Activity, WithoutASinkEveryEventIsDropped) {
  ActivitySlot slot;
  // No sink is set yet, so this event has nowhere to go, and the call must still return normally.
  emit_activity_from_json(slot, R"({"type":"assistant","message":{"content":[{"type":"tool_use"}]}})");
  // A sink installed afterwards sees only later events.
  int seen = 0;
  slot.set(std::make_shared<const std::function<void(const ProviderActivity&)>>(
      [&](const ProviderActivity&) { ++seen; }));
  emit_activity_from_json(slot, R"({"type":"assistant","message":{"content":[{"type":"tool_use"}]}})");
  // A count of 2 would mean that the slot had kept the first event and replayed it to the new
  // sink.
  EXPECT_EQ(seen, 1);
}

}  // namespace
}  // namespace tolva::agents
