// Stops work part way, as a killed program would: the work runs in a forked child that ends at
// once (exit status 9, no clean-up) when it reaches the named fault point. Blocking; the child
// has only the calling thread (fork), so the work must not wait on the test's other threads.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <string_view>

#include "common/fault_points.h"

namespace tolva::testing {

// True when the child stopped at `point`; false when it finished without reaching it, ended
// otherwise, or could not be started.
inline bool stopped_at(std::string_view point, const std::function<void()>& work) {
  // The hook is a plain function, so the child keeps the point where the hook can see it.
  static std::string child_point;
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    child_point = std::string(point);
    faults::set_hook([](std::string_view reached) {
      if (reached == child_point) ::_exit(9);
    });
    work();
    ::_exit(0);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 9;
}

}  // namespace tolva::testing
