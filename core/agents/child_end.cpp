#include "agents/child_end.h"

#include <sys/wait.h>

#include <cerrno>
#include <stop_token>

#include "common/files.h"
#include "common/unicode.h"

namespace tolva::agents {

Result<WatchedChild> spawn_watched(const proc::Command& command, const RunLimits& limits,
                                   std::shared_ptr<IdleGate> gate) {
  auto child = proc::Child::spawn(command);
  if (!child) return fail("запуск " + command.program.string() + ": " + child.error());
  if (!gate) gate = std::make_shared<IdleGate>();
  auto watchdog = TurnWatchdog::start(child->pid(), limits, gate);
  if (!watchdog) return fail(watchdog.error());  // the Child's destructor kills and reaps
  child->end_reads_on((*watchdog)->fired());
  child->end_reads_at_exit();
  return WatchedChild{std::move(*child), std::move(gate), std::move(*watchdog)};
}

namespace {

// A line that fills `max_bytes` with no line feed is refused with `too_long` when one is given,
// before its bytes are judged (the cut may split a character).
Result<bool> read_line_checked(proc::Child& child, IdleGate& gate, std::string_view error_prefix, std::string& line,
                               size_t max_bytes, std::string_view too_long) {
  auto end = child.read_line(line, max_bytes);
  if (!end) return fail(std::string(error_prefix) + end.error());
  if (*end != proc::ReadEnd::Line) return false;
  gate.touch();
  if (!too_long.empty() && line.size() >= max_bytes && line.back() != '\n') return fail(std::string(too_long));
  if (!utf8::is_valid(line)) return fail(std::string(error_prefix) + "stream did not contain valid UTF-8");
  return true;
}

}  // namespace

Result<bool> read_output_line(proc::Child& child, IdleGate& gate, std::string_view error_prefix,
                              std::string& line, size_t max_bytes, std::string_view too_long) {
  return read_line_checked(child, gate, error_prefix, line, max_bytes, too_long);
}

Result<bool> read_agent_line(proc::Child& child, IdleGate& gate, std::string_view error_prefix, std::string& line) {
  const std::string too_long =
      std::string(error_prefix) + "строка вывода превысила лимит " + std::to_string(kAgentLineLimit) + " байт";
  return read_line_checked(child, gate, error_prefix, line, kAgentLineLimit + 1, too_long);
}

std::string exit_failure_text(const std::string& program, const std::string& stderr_bytes,
                              const proc::ExitStatus& status) {
  std::string decoded = utf8::decode_lossy(stderr_bytes);
  std::string detail(utf8::prefix(uni::trim(decoded), 400));
  if (detail.empty()) {
    detail = "код выхода ";
    detail += status.code ? "Some(" + std::to_string(*status.code) + ")" : "None";
  }
  return program + " ошибка: " + detail;
}

Result<proc::ExitStatus> wait_watched(proc::Child& child, TurnWatchdog& watchdog) {
  if (!child.reaped()) {
    for (;;) {
      siginfo_t info{};
      int r = ::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOWAIT);
      if (r == 0 || errno != EINTR) break;
    }
  }
  watchdog.stop_before_reap();
  return child.wait();
}

void end_early(proc::Child& child, TurnWatchdog& watchdog) {
  watchdog.stop_before_reap();
  child.kill();
}

Result<std::string> finish_watched(WatchedChild& run, const std::string& program,
                                   const RunLimits& limits, std::string answer) {
  auto status = wait_watched(run.child, *run.watchdog);
  if (!status) return fail("ожидание " + program + ": " + status.error());
  // The agent has exited, so all it wrote to standard error is in the pipe: the collector takes
  // that and stops, and a process the agent left behind holding the stream for good keeps
  // neither the turn nor the quit. After a limit hit the reads are ended already.
  if (!run.watchdog->hit()) {
    std::stop_source exited;
    exited.request_stop();
    run.child.end_reads_on(exited.get_token());
  }
  std::string stderr_bytes = run.child.take_stderr();
  if (auto hit = run.watchdog->hit()) return fail(limit_error(program, *hit, limits));
  if (!status->success()) return fail(exit_failure_text(program, stderr_bytes, *status));
  if (uni::trim(answer).empty()) return fail(program + " вернул пустой ответ");
  return answer;
}

}  // namespace tolva::agents
