// Named points inside the vault's file work (each chunk written, each rename, each removal), at
// which a crash test can stop the process. Production code never installs a hook, and then a
// point costs one load of a pointer. Set the hook before any vault work starts, from one thread.
#pragma once

#include <string_view>

namespace tolva::vault::faults {

using Hook = void (*)(std::string_view point);

void set_hook(Hook hook);
// Calls the hook, if any, with the point's name.
void reach(std::string_view point);

}  // namespace tolva::vault::faults
