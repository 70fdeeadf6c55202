// The persona core loader: reads the six core files of a persona folder, has their seals verified,
// reads the witness of the summoning from the persona's memory database, enforces the size budget
// of the permanent part, and reads the display metadata and brief. Keeps no state: every call
// reads the files afresh. Safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"
#include "persona/seals.h"

namespace tolva::persona {

namespace fs = std::filesystem;

// The six core files, in the order of Core::parts.
inline constexpr std::array<std::string_view, 6> kCoreFiles = {
    "covenant.yaml", "essence.yaml", "identity.yaml", "character.yaml", "job.yaml", "reflexes.yaml"};

// The permanent part may hold at most this many characters (4000 tokens at 3 characters each,
// rounded down).
inline constexpr size_t kMaxCoreChars = 12002;

struct Core {
  std::vector<CorePart> parts;
  size_t approx_tokens = 0;  // chars / 3, rounded down
  size_t chars = 0;          // Unicode scalar values of the six contents
};

// Display metadata; every field is empty when absent.
struct PersonaMeta {
  std::string name;
  std::string role;
  std::string orb_color;
  std::string summoned_at;
  std::string whom_i_serve;
};

// load_inner(folder).
Result<Core> load(const fs::path& folder);
// The seal checks, anchor included, always run.
Result<Core> load_inner(const fs::path& folder);

// The text of node 1 of the folder's memory.db.
Result<std::string> read_witness(const fs::path& folder);

// The six contents joined with "\n---\n".
std::string system_prompt(const Core& core);

Result<PersonaMeta> persona_meta(const fs::path& folder);

// "{name} — {role}, служит: {whom_i_serve}. Память при ней, журнал ведётся, ядро запечатано."
Result<std::string> brief(const fs::path& folder);

}  // namespace tolva::persona
