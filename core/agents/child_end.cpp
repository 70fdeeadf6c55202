#include "agents/child_end.h"

#include <sys/wait.h>

#include <cerrno>

#include "common/files.h"
#include "common/unicode.h"

namespace tolva::agents {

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

}  // namespace tolva::agents
