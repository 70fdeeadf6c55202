// A standalone data root for the command driver and the shell tests: the covenant supply and
// one summoned persona. Used until the shell's own start-up search and seeding exist.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"

namespace tolva::testing {

// Makes root/personas/<persona> when it does not exist yet (writing supply/covenant.yaml when
// missing) and returns the persona folder. Needs TOLVA_KEYSTORE set (the seals' anchor).
Result<std::filesystem::path> seed_standalone_root(const std::filesystem::path& root, const std::string& persona);

}  // namespace tolva::testing
