// Activity events from agent output: what the agent thinks, which tools it calls and how they
// end, the sub-agents it starts. One output line is judged alone; the events go to the sink in
// the provider's activity slot. Called on the thread that reads the agent's output.
#pragma once

#include <string_view>

#include "agents/slots.h"
#include "providers/model_provider.h"

namespace tolva::agents {

// Calls the installed sink with the slot's lock held; without a sink the event is dropped.
void send_activity(const ActivitySlot& slot, const providers::ProviderActivity& event);

// Raises the events of one Claude, Codex or Antigravity output line. Never fails: lines of other
// shapes raise nothing.
void emit_activity_from_json(const ActivitySlot& slot, std::string_view line);

}  // namespace tolva::agents
