// Reading the process environment. Safe from any thread as long as nobody changes the environment
// meanwhile (the programs set their defaults once at start-up, before any thread).
#pragma once

#include <optional>
#include <string>

namespace tolva {

// An environment variable that is set (an empty value too) and holds valid UTF-8, as it is.
std::optional<std::string> env_text(const char* name);

}  // namespace tolva
