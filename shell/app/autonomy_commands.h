// The window's nine commands for the scheduler, the quota and companion runs: the two statuses,
// the three schedule edits and the keep-alive switch (each of which wakes the scheduler), the
// quota policy, and two tasks on the shared pool, a job run now ("schedule run_now failed: ") and
// a delegation to a companion ("companion delegate failed: "). Each copies the active persona
// folder under its lock and sends its "tolva-event" notifications before it answers.
#pragma once

#include "app/dispatcher.h"

namespace tolva::shell {

void bind_autonomy_commands(CommandTable& table);

}  // namespace tolva::shell
