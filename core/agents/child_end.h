// What the two agent runners share about a child's end: the failure text of an unsuccessful
// exit, and the wait that lets the turn's watchdog go on until the child has ended but stops it
// before the child is reaped. Used only inside this folder.
#pragma once

#include <string>

#include "agents/turn_limits.h"
#include "common/process.h"

namespace tolva::agents {

// "{program} ошибка: {detail}": detail is the standard error (decoded lossily, trimmed, first
// 400 characters) or "код выхода Some(N)" / "код выхода None".
std::string exit_failure_text(const std::string& program, const std::string& stderr_bytes,
                              const proc::ExitStatus& status);

// Waits (without reaping) until the child has ended, stops the watchdog, then reaps the child.
Result<proc::ExitStatus> wait_watched(proc::Child& child, TurnWatchdog& watchdog);

// Kills and reaps the child's group after stopping the watchdog. The standard-error collector is
// stopped and joined when the Child goes away.
void end_early(proc::Child& child, TurnWatchdog& watchdog);

}  // namespace tolva::agents
