// The plan or act mode instruction that the window puts before a question. Pure function, safe
// from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tolva::session {

// The mode, trimmed, picks an instruction line ("plan"/"план", "act"/"действие", compared exactly)
// put before the message with a line feed; any other mode gives the message unchanged.
std::string format_mode_prompt(std::string_view mode, std::string_view message);

}  // namespace tolva::session
