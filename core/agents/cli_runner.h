// The one-shot runner of a command-line agent turn: starts the agent with its allow-listed
// environment, writes the prompt to its standard input, hands every output line to the caller's
// handler on the calling thread, collects standard error on the side, and turns the way the
// agent ended into the answer or a Russian error text. Every way out kills and reaps the
// agent's process group unless it has already ended and been reaped; the idle and overall limits
// end an agent that stalls.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/agent_env.h"
#include "agents/turn_limits.h"
#include "common/process.h"
#include "common/result.h"

namespace tolva::agents {

namespace fs = std::filesystem;

// Gets one output line (line-end characters removed) and the turn's answer buffer.
using CliLineHandler = std::function<Status(std::string_view line, std::string& answer)>;

struct RunOptions {
  AgentKind agent = AgentKind::Other;
  RunLimits limits;
  // Shared with whatever waits for the user during the turn (the permission bridge).
  std::shared_ptr<IdleGate> gate;
};

Result<std::string> run_cli_streaming(const fs::path& program, const std::vector<std::string>& args,
                                      std::string_view stdin_text, const CliLineHandler& handler,
                                      const RunOptions& options = {});

// Writes the compact JSON (keys ascending) and "\n" in one write. Error:
// "запись в stdin демона: {error}".
Status write_json_line(proc::Child& child, const nlohmann::json& value);

// Reads the child's standard error to its end in the background and throws it away.
Status drain_stderr(proc::Child& child);

// The compact line with the given prefix for the error text; shared by both runners.
Status write_json_line_with(proc::Child& child, const nlohmann::json& value,
                            std::string_view error_prefix);

}  // namespace tolva::agents
