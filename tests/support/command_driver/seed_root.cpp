// Seeding a standalone data root through the real summoning.
#include "command_driver/seed_root.h"

#include "common/files.h"
#include "session/summon.h"

namespace tolva::testing {

namespace fs = std::filesystem;

// Returns the persona's folder under a data root, summoning the persona with fixed answers if the
// folder is missing. The covenant file has to be in place before the summoning, so it is written
// first, and a failure at either step comes back as the error result.
Result<fs::path> seed_standalone_root(const fs::path& root, const std::string& persona) {
  const fs::path folder = root / "personas" / persona;
  std::error_code error;
  // An existing folder is returned as it stands, without looking inside, so repeated calls are
  // cheap and change nothing.
  if (fs::is_directory(folder, error)) return folder;
  fs::create_directories(root / "supply", error);
  if (error) return fail("cannot create " + (root / "supply").string() + ": " + error.message());
  const fs::path covenant = root / "supply" / "covenant.yaml";
  // A covenant already in the root is kept, not overwritten.
  if (!fs::exists(covenant, error)) {
    if (auto written = write_file_atomic(covenant, "covenant:\n  - служить честно\n  - беречь тайны\n"); !written) {
      return fail(written.error());
    }
  }
  session::SummonInput in;
  in.name = persona;
  in.role = "Помощница";
  in.whom_i_serve = "Владелец";
  in.orb_color = "#7a5cff";
  in.provider = "echo";
  in.voice = "marin";
  in.users = {"owner"};
  in.essence_personal = "Служу честно.";
  in.essence_position = "Помощница дома.";
  in.nature = "Спокойная, потому что спешка рождает ошибки; прямая, потому что так честнее.";
  in.address = "на вы";
  in.tone = "тёплый";
  in.job_duties = "Разговор.";
  in.approved = true;
  TOLVA_TRY_ASSIGN(auto outcome, session::summon(root, in));
  return outcome.persona_folder;
}

}  // namespace tolva::testing
