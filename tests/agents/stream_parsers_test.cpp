// The three stream parsers, fed line sequences as the agents print them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/stream_parsers.h"

namespace tolva::agents {
namespace {

using providers::DeltaCallback;
using providers::ObservedModelSlot;

using Parser = Status (*)(std::string_view, const DeltaCallback&, std::string&, ObservedModelSlot*);

// What one sequence of lines produced. pieces keeps the callback's calls apart while answer is the
// text the parser built, so a test can tell one call with "ab" from two with "a" and "b".
struct Outcome {
  std::vector<std::string> pieces;
  std::string answer;
  std::string error;  // empty: every line succeeded
  std::optional<std::string> model;
};

// Passes the same answer and model slot to every call, so a line is parsed with what earlier lines
// left there. This is how a final result can be dropped once deltas have filled the answer.
Outcome feed(Parser parse, const std::vector<std::string>& lines) {
  Outcome out;
  ObservedModelSlot slot;
  // Each piece is copied into a string, because the view need not outlive the callback.
  DeltaCallback cb = [&](std::string_view piece) { out.pieces.emplace_back(piece); };
  for (const auto& line : lines) {
    Status s = parse(line, cb, out.answer, &slot);
    if (!s) {
      // Lines after the first failure are not parsed, but the pieces and answer gathered so far
      // stay in the outcome and are compared as well.
      out.error = s.error();
      break;
    }
  }
  // Read after the loop even when a line failed, so a model named on the failing line itself is
  // still seen, as with "m-err" in the Claude cases.
  out.model = slot.get();
  return out;
}

// The cases fill these fields by position, so a new field belongs at the end with a default. In
// each case below the pieces joined together equal the answer.
struct Case {
  const char* title;
  std::vector<std::string> lines;
  std::vector<std::string> pieces;
  std::string answer;
  std::string error;
  // A case that leaves this out demands that no model was recorded; it does not skip the check.
  std::optional<std::string> model = std::nullopt;
};

// Every case gets a fresh outcome and slot from feed(), so cases cannot affect each other. The
// EXPECT checks let the remaining cases run after a mismatch, and the trace names the one that
// failed.
void run_cases(Parser parse, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Outcome got = feed(parse, c.lines);
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(got.pieces, c.pieces);
    EXPECT_EQ(got.answer, c.answer);
    EXPECT_EQ(got.model, c.model);
  }
}

TEST(StreamParsers, Claude) {
  const std::string delta_he =
      R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"text":"He"}}})";
  // Together the two deltas spell the "Hello" that the assistant and result lines repeat, so a
  // parser that added either again would give "HelloHello".
  const std::string delta_llo =
      R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"text":"llo"}}})";
  // The model is trimmed (" claude-x " gives "claude-x") but answer text is not (" full " keeps
  // its spaces). is_error counts only as a JSON boolean: the string "true" leaves "x" as a normal
  // answer. An error's text comes from error.message before the top-level message, and an error
  // that is a plain string gives the general text instead.
  run_cases(parse_claude_stream_line_with_model, {
      {"partial deltas win over the final messages",
       {R"({"type":"stream_event","event":{"type":"message_start","message":{"model":" claude-x "}}})",
        delta_he, delta_llo,
        R"({"type":"assistant","message":{"model":"other","content":[{"type":"text","text":"Hello"}]}})",
        R"({"type":"result","result":"Hello"})"},
       {"He", "llo"}, "Hello", "", "claude-x"},
      {"only the first text block counts, a later result is ignored",
       {R"({"type":"assistant","message":{"content":[{"type":"thinking","text":"no"},{"type":"text","text":"A"},{"type":"text","text":"B"}]}})",
        R"({"type":"result","result":"AB"})"},
       {"A"}, "A", ""},
      {"a result alone is the answer", {R"({"type":"result","result":" full "})"}, {" full "}, " full ", ""},
      {"failed result without text", {R"({"type":"result","is_error":true})"}, {}, "",
       "Claude CLI: ошибка Claude CLI"},
      {"failed result with text", {R"({"type":"result","is_error":true,"result":"quota"})"}, {}, "",
       "Claude CLI: quota"},
      {"is_error as a string does not count", {R"({"type":"result","is_error":"true","result":"x"})"},
       {"x"}, "x", ""},
      {"error with a plain string member", {R"({"type":"error","error":"boom"})"}, {}, "",
       "Claude CLI: ошибка Claude CLI"},
      {"error message paths", {R"({"type":"error","error":{"message":"E1"},"message":"E2"})"}, {}, "",
       "Claude CLI: E1"},
      {"bare content_block_delta", {R"({"type":"content_block_delta","delta":{"text":"x"}})"}, {"x"}, "x", ""},
      {"blank, array and non-JSON lines", {"", "   ", "[1,2]", "not json {"}, {}, "", ""},
      {"the first model wins, model before message.model",
       {R"({"type":"system","model":"m1","message":{"model":"m2"}})", R"({"model":"m3"})"}, {}, "", "", "m1"},
      {"model recorded from a failure line", {R"({"type":"error","model":"m-err"})"}, {}, "",
       "Claude CLI: ошибка Claude CLI", "m-err"},
  });
}

TEST(StreamParsers, Codex) {
  // The line break is a piece of its own, sent before the second message and not after the first,
  // so a single message has no trailing break. Deltas are joined without one, and an empty delta
  // makes no callback call: three lines give only "a" and "b". A model is taken even from a line
  // of unknown type, with msg.model ahead of item.model.
  run_cases(parse_codex_json_line_with_model, {
      {"agent messages are separated by a line break",
       {R"({"type":"item.completed","item":{"type":"agent_message","text":"one"}})",
        R"({"type":"item.completed","item":{"type":"reasoning","text":"hidden"}})",
        R"({"type":"item.completed","item":{"type":"agent_message","text":"two"}})"},
       {"one", "\n", "two"}, "one\ntwo", ""},
      {"delta kinds", {R"({"type":"item.agent_message.delta","delta":"a"})",
                       R"({"type":"response.output_text.delta","delta":"b"})",
                       R"({"type":"response.output_text.delta","delta":""})"},
       {"a", "b"}, "ab", ""},
      {"turn.failed with error.message", {R"({"type":"turn.failed","error":{"message":"X"}})"}, {}, "",
       "Codex CLI: X"},
      {"error without a message", {R"({"type":"error"})"}, {}, "", "Codex CLI: ошибка Codex CLI"},
      {"model paths in order", {R"({"type":"x","msg":{"model":"gpt-a"},"item":{"model":"gpt-b"}})"}, {}, "",
       "", "gpt-a"},
      {"blank and non-JSON lines are ignored", {"", " \t ", "progress..."}, {}, "", ""},
  });
}

TEST(StreamParsers, Antigravity) {
  // Unlike in the other two parsers, a line that is not JSON is answer text here, while valid JSON
  // such as 42 is not. Denied actions fail the turn only while the answer is empty, so the "Hi"
  // already received prevents it. The list inside result is chosen over the top-level one even
  // when empty: [] beside [1,2,3] counts 0 and does not fail, whereas a result without a list
  // falls back to ["a"] and reports 1. The status must be exactly "FAILED".
  run_cases(parse_agy_stream_line_with_model, {
      {"plain text lines, trimmed and separated", {"  hello  ", "world"}, {"hello", "\n", "world"},
       "hello\nworld", ""},
      {"JSON of no known kind is not text", {"42", R"("quoted")", "[]"}, {}, "", ""},
      {"lower-case failed status is no failure",
       {R"({"event":"result","result":{"status":"failed","response":"ok"}})"}, {"ok"}, "ok", ""},
      {"FAILED status", {R"({"event":"result","result":{"status":"FAILED","error":"E"}})"}, {}, "",
       "Antigravity CLI: E"},
      {"denied actions without an answer",
       {R"({"event":"result","result":{"response":"","denied_actions":[1,2]}})"}, {}, "",
       "Antigravity CLI: пустой ответ при denied_actions (2)"},
      {"an empty chosen list is no failure",
       {R"({"event":"result","result":{"denied_actions":[]},"denied_actions":[1,2,3]})"}, {}, "", ""},
      {"top-level list when result has none",
       {R"({"event":"result","result":{},"denied_actions":["a"]})"}, {}, "",
       "Antigravity CLI: пустой ответ при denied_actions (1)"},
      {"type result after deltas adds nothing and does not fail",
       {R"({"type":"delta","delta":{"text":"Hi"}})", R"({"type":"result","result":"Hi","denied_actions":[1]})"},
       {"Hi"}, "Hi", ""},
      {"type result with is_error", {R"({"type":"result","is_error":true})"}, {}, "",
       "Antigravity CLI: ошибка Antigravity CLI"},
      {"type result uses text when result is missing", {R"({"type":"result","text":"T"})"}, {"T"}, "T", ""},
      {"step updates: only agent_response is answer",
       {R"({"event":"step_update","step_update":{"step_type":"thought","text_delta":"hmm"}})",
        R"({"event":"step_update","step_update":{"step_type":"agent_response","text_delta":"A"}})"},
       {"A"}, "A", ""},
      {"message content blocks without a type check",
       {R"({"type":"message","message":{"content":[{"text":""},{"kind":"x","text":"first"},{"text":"second"}]}})"},
       {"first"}, "first", ""},
      {"message content as text", {R"({"type":"assistant","content":"C"})"}, {"C"}, "C", ""},
      {"event error falls back to the error member", {R"({"event":"error","error":"bad"})"}, {}, "",
       "Antigravity CLI: bad"},
      {"model from init first", {R"({"init":{"model":"g1"},"model":"g2"})"}, {}, "", "", "g1"},
  });
}

}  // namespace
}  // namespace tolva::agents
