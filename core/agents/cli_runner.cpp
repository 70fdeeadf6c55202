#include "agents/cli_runner.h"

#include "agents/child_end.h"
#include "common/json_write.h"
#include "common/unicode.h"
#include "providers/tool_discovery.h"

namespace tolva::agents {

Result<std::string> run_cli_streaming(const fs::path& program, const std::vector<std::string>& args,
                                      std::string_view stdin_text, const CliLineHandler& handler,
                                      const RunOptions& options) {
  const std::string name = program.string();
  proc::Command command(program, args);
  apply_agent_environment(command, options.agent);
  providers::ensure_rtk_in_path(command);

  auto run = spawn_watched(command, options.limits, options.gate);
  if (!run) return fail(run.error());
  proc::Child* child = &run->child;
  IdleGate* gate = run->gate.get();
  TurnWatchdog& dog = *run->watchdog;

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

  std::string answer;
  std::string line;
  for (;;) {
    auto end = child->read_line(line);
    if (!end) {
      end_early(*child, dog);
      return fail("чтение stdout " + name + ": " + end.error());
    }
    if (*end == proc::ReadEnd::End) break;
    gate->touch();
    if (!utf8::is_valid(line)) {
      end_early(*child, dog);
      return fail("чтение stdout " + name + ": stream did not contain valid UTF-8");
    }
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
