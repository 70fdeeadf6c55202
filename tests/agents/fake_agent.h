// Stand-ins for the command-line agents: a python3 script per agent name, written into a
// folder of the test, that logs its argv, standard input, environment and pid to
// "<name>.log.json" and then plays the scenario in "<name>.scenario.json": print lines, run the
// permission hook from its --settings, write standard error, start a grandchild, hang, exit.
// Also the process-table checks that show no agent outlives its turn.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_workspace.h"

namespace tolva::agents::testing {

namespace fs = std::filesystem;
using nlohmann::json;

class FakeAgents {
 public:
  FakeAgents();  // a fresh folder; removed afterwards
  ~FakeAgents();
  FakeAgents(const FakeAgents&) = delete;
  FakeAgents& operator=(const FakeAgents&) = delete;

  const fs::path& dir() const { return dir_; }
  // Writes the script `name` with the scenario. Scenario members (all optional):
  //   "lines": [text | {"hex": bytes-as-hex, "times": n, "newline": bool}], "stderr": text, "stderr_hex": bytes,
  //   "exit": n, "signal": n (kill itself), "hang": true (sleep after printing),
  //   "hang_before_output": true, "sleeper": true (start a grandchild `sleep`),
  //   "escaped_sleeper": n (a grandchild `sleep n` in a session of its own, holding the
  //   agent's output open), "stderr_sleeper": n (a grandchild `sleep n` holding only the
  //   agent's standard error open, left running when the agent exits), "stdout_sleeper": n (the
  //   same holding only its standard output open), "skip_stdin": true,
  //   "hook_requests": [json...] (posted through the settings' first hook),
  //   "echo_stdin_lines": n (print each of the first n stdin lines back, for dialogues).
  fs::path add(const std::string& name, const json& scenario) const;
  // What the script logged: argv, stdin, env, cwd, pid, sleeper_pid, escaped_pid, stderr_sleeper_pid,
  // stdout_sleeper_pid, settings_arg, settings, hook_answers.
  json log(const std::string& name) const;
  bool ran(const std::string& name) const;

 private:
  fs::path dir_;
};

// For its life: HOME is a fresh folder whose ~/.local/bin holds an `rtk`, rtk is switched on, and
// keys of two providers are set, so a test can see what environment an agent is started with.
class AgentHome {
 public:
  AgentHome();
  // The folder that must come first on the agent's PATH.
  const fs::path& rtk_dir() const { return rtk_dir_; }

 private:
  tolva::testing::TempWorkspace ws_;
  tolva::testing::ScopedEnv home_;
  tolva::testing::ScopedEnv rtk_on_{"TOLVA_RTK", nullptr};
  tolva::testing::ScopedEnv claude_key_{"ANTHROPIC_API_KEY", "sk-ant"};
  tolva::testing::ScopedEnv other_key_{"DEEPSEEK_API_KEY", "sk-deepseek"};
  fs::path rtk_dir_;
};

// Expects the environment a Claude agent gets: rtk's folder put ahead of this process's PATH, the
// Claude key handed on, the other provider's key left out.
void expect_claude_environment(const json& env, const AgentHome& home);

// Writes `name` into `dir` as an executable python3 script, a shared head that sets `here`, the
// script's own `name` and its scenario `sc` (read from "<name>.scenario.json") followed by
// `body`, and writes the scenario file beside it. Returns the script's path.
fs::path write_scenario_script(const fs::path& dir, const std::string& name, std::string_view body,
                               const json& scenario);

// Pids of live (not zombie) processes whose session is `sid`.
std::vector<pid_t> live_in_session(pid_t sid);
// Pids of this process's children, zombies included.
std::vector<pid_t> children_of_this_process();
// True when the pid is gone or a zombie.
bool is_dead(pid_t pid);
// Expects that the agent `name` ran and that neither it, nor anything in its session, nor its
// grandchild, nor any unreaped child of this process is left.
void expect_no_process_left(const FakeAgents& agents, const std::string& name);

}  // namespace tolva::agents::testing
