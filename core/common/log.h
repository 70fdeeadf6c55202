// Warning lines for failures that have no caller to return to. Each goes to standard error as one
// line "[WARN][tolva-core][{area}] {message}". Safe to call from any thread; never carries secrets.
#pragma once

#include <string_view>

namespace tolva {

void warn(std::string_view area, std::string_view message);

}  // namespace tolva
