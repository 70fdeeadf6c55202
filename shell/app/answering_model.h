// The model that will answer a persona's next turn, found the way the turn finds it: the
// selector its keys imply, the fallback chain built from that selector, and the first engine of
// the chain that resolves and, for an agent, whose program is installed. Without any key this is
// the memory-only model, not the "echo" that the configured choice reads as. Starts no process and
// sends no request; never fails. Runs within its caller's key decision (the lookup is that
// decision's, on its thread).
#pragma once

#include <string>

#include "providers/provider_keys.h"

namespace tolva::shell {

std::string answering_model(providers::KeyLookup& keys);

}  // namespace tolva::shell
