// A stand-in for the Devin CLI that speaks the Agent Client Protocol: a python script put on
// PATH in a folder of its own, which may ask permission for a tool before it answers.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/temp_workspace.h"

namespace tolva::shell {

// Answers initialize and session/new (session "s1", model MODEL), reads the prompt; when ASK, asks
// permission for an edit and answers "разрешено" or "отказано" by the option chosen, otherwise
// answers ANSWER; then reads its input to the end.
inline constexpr const char* kAgentScript = R"PY(#!/usr/bin/python3
import json, sys
MODEL, ASK, ANSWER = json.load(open(__file__ + ".json"))

def send(message):
    sys.stdout.write(json.dumps(message, ensure_ascii=False) + "\n")
    sys.stdout.flush()

def read(match):
    for line in sys.stdin:
        message = json.loads(line)
        if match(message):
            return message
    sys.exit(0)

init = read(lambda m: m.get("method") == "initialize")
send({"jsonrpc": "2.0", "id": init["id"], "result": {"protocolVersion": 1}})
new = read(lambda m: m.get("method") == "session/new")
send({"jsonrpc": "2.0", "id": new["id"], "result": {"sessionId": "s1", "models": {"currentModelId": MODEL}}})
prompt = read(lambda m: m.get("method") == "session/prompt")
text = ANSWER
if ASK:
    send({"jsonrpc": "2.0", "id": "ask-1", "method": "session/request_permission", "params": {
        "sessionId": "s1",
        "toolCall": {"toolCallId": "t1", "kind": "edit", "title": "Записать заметку",
                     "rawInput": {"path": "note.txt"}},
        "options": [{"kind": "allow_once", "optionId": "allow"}, {"kind": "reject_once", "optionId": "reject"}]}})
    reply = read(lambda m: m.get("id") == "ask-1" and "method" not in m)
    chosen = reply.get("result", {}).get("outcome", {}).get("optionId")
    text = "разрешено" if chosen == "allow" else "отказано"
send({"jsonrpc": "2.0", "method": "session/update", "params": {"sessionId": "s1", "update": {
    "sessionUpdate": "agent_message_chunk", "content": {"type": "text", "text": text}}}})
send({"jsonrpc": "2.0", "id": prompt["id"], "result": {"stopReason": "end_turn"}})
for _ in sys.stdin:
    pass
)PY";

// A folder holding the stand-in "devin" with its settings, put first on PATH while it lives.
class FakeDevin {
 public:
  FakeDevin(const std::string& model, bool ask, const std::string& answer) {
    const std::filesystem::path program = folder_.write("devin", kAgentScript);
    ::chmod(program.c_str(), 0755);
    folder_.write("devin.json", nlohmann::json::array({model, ask, answer}).dump());
    const char* old = std::getenv("PATH");
    path_ = folder_.root().string() + ":" + (old ? old : "/usr/bin:/bin");
    path_env_.emplace("PATH", path_.c_str());
  }
  const std::filesystem::path& dir() const { return folder_.root(); }

 private:
  tolva::testing::TempWorkspace folder_;
  std::string path_;
  std::optional<tolva::testing::ScopedEnv> path_env_;
};

}  // namespace tolva::shell
