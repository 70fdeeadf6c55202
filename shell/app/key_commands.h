// The provider key commands: tolva_keys_status (main) and tolva_save_api_key (a task, its
// blocking work in save_api_key_sync). Each copies the active persona folder under its lock and
// works on the copy.
#pragma once

#include "app/dispatcher.h"

namespace tolva::shell {

void bind_key_commands(CommandTable& table);

}  // namespace tolva::shell
