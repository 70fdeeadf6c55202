// The shell's own command bindings: every command whose handler exists, in the one table the
// window shell dispatches through. Later handlers are added here, never to a second table.
#pragma once

#include "app/dispatcher.h"

namespace tolva::shell {

// Binds tolva_init, tolva_set_brief and tolva_permission_reply.
void bind_shell_commands(CommandTable& table);

// The table with every bound command.
CommandTable shell_command_table();

}  // namespace tolva::shell
