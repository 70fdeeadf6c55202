// The program's command search path: the usual install folders of command-line tools first,
// then the inherited PATH without repeats, so the agents and tools the shell starts are found
// even when it was launched with a bare PATH. prepend_standard_paths changes the process
// environment and must run before any other thread starts.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolva::shell {

// ~/.local/bin (with an absolute home), /opt/homebrew/bin and /usr/local/bin that exist as folders, then
// each entry of `old_path` not seen before. Absent when an entry holds the separator (":").
std::optional<std::string> standard_search_path(const std::optional<std::string>& home,
                                                const std::optional<std::string>& old_path,
                                                const std::function<bool(const std::string&)>& is_folder);

// Applies standard_search_path to PATH; PATH stays as it was when joining fails.
void prepend_standard_paths();

}  // namespace tolva::shell
