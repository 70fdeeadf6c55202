// What the agent runners and the warm daemon share about an agent's child: starting it under the
// turn's watchdog, the reading of its output lines, the failure text of an unsuccessful exit, the
// wait that lets the watchdog go on until the child has ended but stops it before the child is
// reaped, and the verdict on a finished run. Used only inside this folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "agents/turn_limits.h"
#include "common/process.h"

namespace tolva::agents {

// A running child with the watchdog of its turn. The watchdog is declared last so that it is
// destroyed first, before the child's destructor kills and reaps the group.
struct WatchedChild {
  proc::Child child;
  std::shared_ptr<IdleGate> gate;
  std::unique_ptr<TurnWatchdog> watchdog;
};

// Spawns the command and starts a watchdog over its process group. `gate` is the caller's when
// given (shared with whatever waits for the user), else a fresh one. The child's output ends for
// its reader once the child has exited and what it wrote is read, so a process it left behind
// holding the stream does not keep the turn. Errors:
// "запуск {program}: {error}", or the watchdog's own text (the child is then killed and reaped).
Result<WatchedChild> spawn_watched(const proc::Command& command, const RunLimits& limits,
                                   std::shared_ptr<IdleGate> gate);

// Reads the child's next output line into `line` (at most `max_bytes`, line end included) and
// counts it as activity on `gate` for the idle limit. False when the output has ended. Errors:
// `too_long` as it is for a line that fills `max_bytes` without a line feed, else
// `error_prefix` followed by the read's error or by "stream did not contain valid UTF-8".
Result<bool> read_output_line(proc::Child& child, IdleGate& gate, std::string_view error_prefix,
                              std::string& line, size_t max_bytes, std::string_view too_long);

// The longest output line of a one-shot or warm agent that is held in memory. A real line (a tool
// result with an image or a document in it) stays well below it; an agent that prints without end
// and never a line feed would otherwise grow the program until the system ends it.
inline constexpr size_t kAgentLineLimit = 64 << 20;

// read_output_line for a line of at most kAgentLineLimit bytes before its line feed. A longer one
// is an error: `error_prefix` followed by "строка вывода превысила лимит {limit} байт".
Result<bool> read_agent_line(proc::Child& child, IdleGate& gate, std::string_view error_prefix, std::string& line);

// "{program} ошибка: {detail}": detail is the standard error (decoded lossily, trimmed, first
// 400 characters) or "код выхода Some(N)" / "код выхода None".
std::string exit_failure_text(const std::string& program, const std::string& stderr_bytes,
                              const proc::ExitStatus& status);

// Waits (without reaping) until the child has ended, stops the watchdog, then reaps the child.
Result<proc::ExitStatus> wait_watched(proc::Child& child, TurnWatchdog& watchdog);

// Kills and reaps the child's group after stopping the watchdog. The standard-error collector is
// stopped and joined when the Child goes away.
void end_early(proc::Child& child, TurnWatchdog& watchdog);

// The verdict on a child whose output was read to its end: waits for it, then reports, in this
// order, a failed wait, a limit the watchdog hit, an unsuccessful exit, or an empty answer;
// otherwise the answer.
Result<std::string> finish_watched(WatchedChild& run, const std::string& program,
                                   const RunLimits& limits, std::string answer);

}  // namespace tolva::agents
