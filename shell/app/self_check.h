// The clean-install self-check (tolva-shell --self-check-install [ROOT]): without a window and
// without the network it seeds a data root, loads the default persona's core, stores provider
// keys, reads the key status back without the key in it, speaks, listens and answers one turn
// through a model provider into the persona's memory, every outside service being the loopback
// mock of self_check_mock.h. It prints one JSON line on success or one "SELF_CHECK_ERR: " line on
// failure. It runs on the process's only thread until it starts the mock's; it changes the
// process environment and is meant to run once, at start-up, in place of the window.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace tolva::shell {

namespace fs = std::filesystem;

// A fixed stand-in in the form of an OpenAI secret key; never a real key, never shown.
inline constexpr std::string_view kSelfCheckKey = "sk-selfcheck0000000000";
// The file a self-check writes into a root it made, so that a later run may empty it again.
inline constexpr std::string_view kSelfCheckMarker = ".tolva-selfcheck";

// The root a run may use: the given folder made canonical, when it is missing, empty or holds
// the marker, and is neither "/" nor the home folder nor an ancestor of either; without a folder,
// a new private one "tolva-selfcheck-XXXXXX" in the system's temporary folder. The error is the
// message after "SELF_CHECK_ERR: "; nothing is touched then.
Result<fs::path> choose_self_check_root(const std::optional<fs::path>& given, const std::optional<std::string>& home);

// The whole run on a chosen root: the result object, or the message of the first failure.
Result<nlohmann::json> run_self_check(const fs::path& root);

// choose_self_check_root and run_self_check with their output: the JSON line on `out` and 0, or
// the "SELF_CHECK_ERR: " line on `err` and 1.
int self_check_main(const std::optional<fs::path>& given, std::ostream& out, std::ostream& err);

}  // namespace tolva::shell
