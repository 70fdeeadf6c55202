// The environment a command-line agent is started with. An agent gets only what it needs to run
// and to reach its own service: the user's basics (PATH, HOME, locale, temporary folder), the
// desktop session bus that the tool server it starts uses for the Secret Service, proxy and CA
// settings, its own configuration folders and its own key variables. The keys of the other
// providers this program holds (DEEPSEEK_API_KEY, TOLVA_ACCESS_KEY, …) never reach an agent.
// Functions over this process's environment (and, for rtk, the folders it is looked up in);
// safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/process.h"

namespace tolva::agents {

enum class AgentKind { Claude, Codex, Agy, Devin, Other };

// The names handed on to the agent, in no particular order. Names ending in "*" are prefixes.
std::vector<std::string> agent_env_allow_list(AgentKind kind);

// Clears the command's environment and sets every allowed variable that this process has.
// When a proxy variable is handed on, the loopback addresses are added to NO_PROXY and no_proxy,
// so the permission hook's request to 127.0.0.1 never goes through a proxy.
void apply_agent_environment(proc::Command& command, AgentKind kind);

// The command that starts an agent: the program and its arguments, the environment above,
// rtk's folder first on PATH when rtk is switched on, and the agent's own folder last on PATH
// when it is not there yet. Every way an agent is started goes through it.
proc::Command agent_command(const std::filesystem::path& program, std::vector<std::string> args,
                            AgentKind kind);

}  // namespace tolva::agents
