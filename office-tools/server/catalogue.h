// The tool catalogue: the twelve tool descriptions that "tools/list" returns, fixed in the
// program. The Russian descriptions reach the agent's model word for word. Thread-safe.
#pragma once

#include <nlohmann/json.hpp>

namespace tolva::office_tools {

// The list in catalogue order; each element has "name", "description" and "inputSchema".
const nlohmann::json& office_tool_catalogue();

}  // namespace tolva::office_tools
