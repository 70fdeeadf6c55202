// Named points inside the file work that must survive a crash (each chunk the atomic writer
// writes, each sync, each rename; the vault's wipes and removals; the journal's syncs), at which a
// crash test can stop the process. Production code never installs a hook; a point then costs one
// load of a pointer and builds no text. Set the hook before any file work starts, from one thread.
#pragma once

#include <string_view>

namespace tolva::faults {

using Hook = void (*)(std::string_view point);

void set_hook(Hook hook);
// Calls the hook, if any, with the point's name: `what` followed by `name`
// ("write:" "memory.db.vault").
void reach(std::string_view what, std::string_view name = {});

}  // namespace tolva::faults
