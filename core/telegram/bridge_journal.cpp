// Writing the bridge's journal entries.
#include "telegram/bridge_journal.h"

#include "actions/journal.h"

namespace tolva::telegram {

void record_tg_journal(const std::filesystem::path& persona_dir, std::string_view code, std::string_view detail,
                       bool ok, std::string_view summary, const Clock& clock, const RandomHexSource& random) {
  actions::record_own_entry(persona_dir, "telegram", "tg", code, detail, ok, summary, clock, random);
}

}  // namespace tolva::telegram
