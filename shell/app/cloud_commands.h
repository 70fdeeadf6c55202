// The cloud gateway's commands: the account's server quota and the two steps of a bug report.
// All three run as tasks on the pool, since they wait on the network (the preview on the
// disk-encryption probe); each reads the active persona folder once, at its start.
#pragma once

#include "app/dispatcher.h"

namespace tolva::shell {

void bind_cloud_commands(CommandTable& table);

}  // namespace tolva::shell
