#include "agents/stdio_runner.h"

#include "agents/child_end.h"

namespace tolva::agents {

Status StdinWriter::write_json_line(const nlohmann::json& value) {
  const bool paused = paused_.has_value();
  paused_.reset();
  Status written = write_json_line_with(child_, value, "запись в stdin оболочки: ");
  if (paused) paused_.emplace(&gate_);
  return written;
}

namespace {

// An agent may write a last line while it shuts down after the turn's end (a usage notice, say);
// what it writes then is read and dropped until it exits, so that write does not meet a closed
// pipe and end it with an error. The reads end with the agent's exit or with the turn's limits.
void read_away_output(proc::Child& child) {
  std::string line;
  for (;;) {
    auto end = child.read_line(line, kJsonRpcLineLimit + 1);
    if (!end || *end != proc::ReadEnd::Line) return;
  }
}

}  // namespace

Result<std::string> run_stdio_interactive(const fs::path& program,
                                          const std::vector<std::string>& args,
                                          const fs::path& cwd, const nlohmann::json& opening,
                                          const InteractiveLineHandler& handler,
                                          const RunOptions& options) {
  const std::string name = program.string();
  proc::Command command = agent_command(program, args, options.agent);
  command.cwd = cwd;

  auto run = spawn_watched(command, options.limits, options.gate);
  if (!run) return fail(run.error());
  proc::Child* child = &run->child;
  IdleGate* gate = run->gate.get();
  TurnWatchdog& dog = *run->watchdog;

  if (!child->has_stdin()) {
    end_early(*child, dog);
    return fail("нет stdin у оболочки");
  }
  if (!child->has_stdout()) {
    end_early(*child, dog);
    return fail("нет stdout у оболочки");
  }
  if (Status collecting = child->collect_stderr(); !collecting) {
    end_early(*child, dog);
    return fail(collecting.error());
  }
  StdinWriter writer(*child, *gate);
  if (Status opened = writer.write_json_line(opening); !opened) {
    end_early(*child, dog);
    return fail(opened.error());
  }

  const std::string read_error = "чтение stdout " + name + ": ";
  const std::string too_long = "строка JSON-RPC превысила лимит " + std::to_string(kJsonRpcLineLimit) + " байт";
  std::string answer;
  std::string line;
  std::optional<std::string> failure;
  for (;;) {
    auto more = read_output_line(*child, *gate, read_error, line, kJsonRpcLineLimit + 1, too_long);
    if (!more) {
      failure = more.error();
      break;
    }
    if (!*more) break;
    const std::string_view content = proc::strip_line_end(line);
    if (content.empty()) continue;
    writer.pause_idle();
    LineOutcome outcome = handler(content, writer, answer);
    writer.resume_idle();
    if (outcome.kind == LineOutcome::Kind::Done) break;
    if (outcome.kind == LineOutcome::Kind::Failed) {
      failure = std::move(outcome.message);
      break;
    }
  }

  child->close_stdin();
  if (!failure) read_away_output(*child);
  child->close_stdout();
  if (failure) {
    end_early(*child, dog);
    // A limit or the quit that ended the agent while the handler ran fails the handler's next
    // write; the limit is what ended the turn.
    if (auto hit = dog.hit()) return fail(limit_error(name, *hit, options.limits));
    return fail(*failure);
  }
  return finish_watched(*run, name, options.limits, std::move(answer));
}

}  // namespace tolva::agents
