// Seeding of a standalone data root: the covenant supply, the personas and journal folders and
// the built-in default persona "vela", laid out at start-up when a data root has none of them.
// Existing files are never touched, so a second run over a seeded root changes nothing; only the
// identity of "vela" that a start ended right after its summoning left unfinished is finished.
// Runs on the caller's thread; of two seedings of one root at once, one summons the persona and
// the other goes on with it. Needs TOLVA_KEYSTORE chosen (the seals' anchor goes to the key store).
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"
#include "session/summon.h"

namespace tolva::shell {

namespace fs = std::filesystem;

inline constexpr std::string_view kDefaultPersonaId = "vela";

// The built-in texts of supply/covenant.yaml and supply/changelog.yaml.
std::string_view builtin_covenant_yaml();
std::string_view builtin_changelog_yaml();

// What summoning is given for the default persona.
session::SummonInput default_persona_input();

// Makes <root>/supply, <root>/personas and <root>/journal, writes the missing supply files,
// summons "vela" unless <root>/personas/vela/identity.yaml exists (finishing that identity when
// the summoning's own is all it holds), and proves a persona it summons loads.
// Returns <root>/personas/vela, or the first error text.
Result<fs::path> ensure_standalone_root_seeded(const fs::path& root);

}  // namespace tolva::shell
