// Stand-ins for agents that hold a dialogue of JSON lines: a python3 script per agent name,
// written into a folder of the test, that plays the steps of "<name>.scenario.json" against
// what it reads on standard input. Every start is logged to "<name>.runs.jsonl" (pid, argv,
// cwd, mode, environment) and every line read to "<name>.recv.jsonl" (pid, the raw line), so a
// test can check the exact bytes sent, the environment and count the processes started.
//
// Scenario: {"runs": [steps, …] (the n-th dialogue start plays the n-th list, the last one
// repeating), "cold_unless": arg, "cold": {"lines": […], "exit": n}}. When "cold_unless" is given
// and argv lacks it, the start is a one-shot run: stdin is read to its end, then the cold lines
// are printed. Steps:
//   {"recv": M}       read lines until one whose "method" or "type" is M (end of input: exit 0)
//   {"recv_any": 1}   read one line
//   {"respond": R}    answer the last line read: {"id": its id, "jsonrpc": "2.0", "result": R}
//   {"send": V}       print V as one JSON line; "$turn" and "$i" in texts are replaced
//   {"raw": text}     print text and "\n"
//   {"hex": bytes}    print the bytes (as hex, "times": n over) and "\n"
//   {"repeat": n, "steps": [...]}  the steps n times, "$i" counting from 1
//   {"loop": [...]}   the steps until input ends, "$turn" counting from 1
//   {"exit": n}, {"hang": 1} (sleep), {"sleeper": 1} (a grandchild `sleep` in the same group)
//   {"await": F}      wait (at most a minute) until the file F exists in the fakes' folder
// After the last step the script reads its input to the end and exits 0.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_workspace.h"

namespace tolva::agents::testing {

namespace fs = std::filesystem;
using nlohmann::json;

class RpcFakes {
 public:
  RpcFakes() = default;  // a fresh folder; removed afterwards

  const fs::path& dir() const { return folder_.root(); }
  fs::path add(const std::string& name, const json& scenario) const;
  // One entry per start: {"pid", "argv", "cwd", "mode" ("rpc" or "cold"), "env"}.
  std::vector<json> runs(const std::string& name) const;
  // The raw lines (with their "\n") that the starts read, in order; pid 0: all starts.
  std::vector<std::string> received(const std::string& name, pid_t pid = 0) const;
  // The received lines parsed as JSON.
  std::vector<json> received_json(const std::string& name, pid_t pid = 0) const;

 private:
  tolva::testing::TempWorkspace folder_;
};

// Scenario steps: print `message` as one line; print a JSON-RPC notification.
json send(json message);
json note(const std::string& method, json params = json::object());
// The Codex app-server's opening as the fake plays it: initialize answered (userAgent
// "codex/1"), initialized read, thread/start answered with `thread`.
std::vector<json> codex_handshake(json thread = {{"thread", {{"id", "th-1"}}}});

// Expects that no process started as `name` (nor a grandchild) is alive and that this process
// has no unreaped child.
void expect_all_gone(const RpcFakes& fakes, const std::string& name);

}  // namespace tolva::agents::testing
