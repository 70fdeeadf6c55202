// The agent-to-agent link's commands: send an envelope from the active persona, list its unread
// envelopes, acknowledge one, and sync with the hub. Each reads the active persona folder once,
// at its start; the box and the sync take their own locks. Bound in the one command table.
#pragma once

#include "app/dispatcher.h"

namespace tolva::shell {

void bind_link_commands(CommandTable& table);

}  // namespace tolva::shell
