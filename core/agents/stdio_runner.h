// The interactive runner for agents driven as a dialogue of JSON-RPC lines over their standard
// streams (the ACP agents and the Codex app-server): one child per turn, an opening message, then
// every output line goes to the protocol's handler, which may write replies, add answer text and
// end the turn. The handler and everything it calls run on the caller's thread; the time it
// spends (for example waiting for the user's permission) does not count toward the idle limit.
// Every way out kills and reaps the child's group unless it has ended and been reaped.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/cli_runner.h"
#include "common/process.h"
#include "common/result.h"

namespace tolva::agents {

// The line limit: longer lines fail the turn.
inline constexpr size_t kJsonRpcLineLimit = 1048576;

// What the handler says after a line.
struct LineOutcome {
  enum class Kind { Continue, Done, Failed };
  Kind kind = Kind::Continue;
  std::string message;  // Failed only

  static LineOutcome next() { return {}; }
  static LineOutcome done() { return {Kind::Done, {}}; }
  static LineOutcome failed(std::string text) { return {Kind::Failed, std::move(text)}; }
  // After a reply was written: go on, or fail with the write's error.
  static LineOutcome written(const Status& status) {
    return status ? next() : failed(status.error());
  }
};

// The handler's way to the child's standard input. The runner pauses the idle limit while the
// handler runs; a write lifts that pause for as long as it lasts, since a write that waits is the
// agent not reading.
class StdinWriter {
 public:
  StdinWriter(proc::Child& child, IdleGate& gate) : child_(child), gate_(gate) {}
  // "запись в stdin оболочки: {error}" on failure.
  Status write_json_line(const nlohmann::json& value);
  // Called by the runner around each handler call.
  void pause_idle() { paused_.emplace(&gate_); }
  void resume_idle() { paused_.reset(); }

 private:
  proc::Child& child_;
  IdleGate& gate_;
  std::optional<IdleGate::Pause> paused_;
};

using InteractiveLineHandler =
    std::function<LineOutcome(std::string_view line, StdinWriter& writer, std::string& answer)>;

Result<std::string> run_stdio_interactive(const fs::path& program,
                                          const std::vector<std::string>& args,
                                          const fs::path& cwd, const nlohmann::json& opening,
                                          const InteractiveLineHandler& handler,
                                          const RunOptions& options = {});

}  // namespace tolva::agents
