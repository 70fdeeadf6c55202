// Converters run through the shared child-process layer: an argument vector, never a shell,
// a process group of its own, standard input from /dev/null or the document's descriptor, and
// standard error dropped.
#include "office/converter.h"

#include "common/process.h"

namespace tolva::office {

Result<ConverterOutput> run_converter(const std::filesystem::path& program, const std::vector<std::string>& args,
                                      std::chrono::milliseconds time_limit, size_t output_cap, int input_fd) {
  proc::Command command(program, args);
  command.stdin_mode = proc::Stdio::Null;
  command.stdin_fd = input_fd;
  command.stdout_mode = proc::Stdio::Pipe;
  command.stderr_mode = proc::Stdio::Null;
  command.total_timeout = time_limit;
  command.kill_grace = std::chrono::milliseconds(200);
  TOLVA_TRY_ASSIGN(auto child, proc::Child::spawn(command));

  ConverterOutput out;
  std::string chunk;
  for (;;) {
    auto end = child.read_line(chunk, 65536);
    if (!end) break;  // a read error: the output so far is all there is
    if (*end == proc::ReadEnd::IdleTimeout || *end == proc::ReadEnd::TotalTimeout) {
      out.timed_out = true;
      return out;
    }
    if (*end == proc::ReadEnd::End) break;
    if (chunk.size() > output_cap - out.stdout_bytes.size()) {
      out.stdout_bytes.append(chunk, 0, output_cap - out.stdout_bytes.size());
      out.capped = true;
      child.kill();
      return out;
    }
    out.stdout_bytes += chunk;
  }
  std::optional<proc::ReadEnd> timed_out;
  auto status = child.wait(&timed_out);
  if (timed_out) {
    out.timed_out = true;
    return out;
  }
  out.exited_ok = status && status->success();
  return out;
}

}  // namespace tolva::office
