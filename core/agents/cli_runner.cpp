/*
 * Carries one agent process from its start to the turn's result. spawn_watched starts it with a
 * watchdog and a gate, the prompt goes to standard input, and output lines pass through the
 * handler, which builds up the answer, until the output ends. A failure after the start goes
 * through end_early before its error is returned, while a normal end goes through finish_watched.
 * The JSON line writers are separate: they send one message and leave standard input open.
 */
#include "agents/cli_runner.h"

#include "agents/child_end.h"
#include "common/json_write.h"

namespace tolva::agents {

Result<std::string> run_cli_streaming(const fs::path& program, const std::vector<std::string>& args,
                                      std::string_view stdin_text, const CliLineHandler& handler,
                                      const RunOptions& options) {
  const std::string name = program.string();
  auto run = spawn_watched(agent_command(program, args, options.agent), options.limits, options.gate);
  if (!run) return fail(run.error());
  proc::Child* child = &run->child;
  IdleGate* gate = run->gate.get();
  TurnWatchdog& dog = *run->watchdog;

  // Written in the background from its own copy: an agent that fills its output pipe before
  // reading a long prompt would otherwise block both sides.
  if (Status fed = child->write_async_and_close(std::string(stdin_text)); !fed) {
    end_early(*child, dog);
    return fail(fed.error());
  }
  if (!child->has_stdout()) {
    end_early(*child, dog);
    return fail("нет stdout у CLI");
  }
  if (Status collecting = child->collect_stderr(); !collecting) {
    end_early(*child, dog);
    return fail(collecting.error());
  }

  const std::string read_error = "чтение stdout " + name + ": ";
  std::string answer;
  std::string line;
  for (;;) {
    auto more = read_agent_line(*child, *gate, read_error, line);
    if (!more) {
      end_early(*child, dog);
      return fail(more.error());
    }
    if (!*more) break;
    // The inner lambda limits the pause to the handler call, so a slow caller is not counted as a
    // silent agent and the gate runs again before the next read.
    Status handled = [&] {
      auto paused = gate->pause();
      return handler(proc::strip_line_end(line), answer);
    }();
    if (!handled) {
      end_early(*child, dog);
      return fail(handled.error());
    }
  }

  return finish_watched(*run, name, options.limits, std::move(answer));
}

Status write_json_line_with(proc::Child& child, const nlohmann::json& value,
                            std::string_view error_prefix) {
  std::string text = jsonio::write_compact(value);
  text.push_back('\n');
  if (Status written = child.write(text); !written) {
    return fail(std::string(error_prefix) + written.error());
  }
  return ok();
}

Status write_json_line(proc::Child& child, const nlohmann::json& value) {
  return write_json_line_with(child, value, "запись в stdin демона: ");
}

Status drain_stderr(proc::Child& child) { return child.collect_stderr(0); }

}  // namespace tolva::agents
