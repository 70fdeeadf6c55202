// Writing the bridge's journal entries.
#include "telegram/bridge_journal.h"

#include <string>

#include "actions/journal.h"

namespace tolva::telegram {

void record_tg_journal(const std::filesystem::path& persona_dir, std::string_view code, std::string_view detail,
                       bool ok, std::string_view summary, const Clock& clock, const RandomHexSource& random) {
  auto journal = actions::ShellActionJournal::open(persona_dir / kJournalFile, clock);
  if (!journal) return;
  const std::string digits = unique_event_hex(clock, random);
  const std::string event_id = "tg-" + digits.substr(0, 12);
  const std::string request_id = "tg-req-" + digits.substr(0, 8);
  if (!journal->record_intent(event_id, request_id, "telegram", 0, code, "1", "telegram", detail)) return;
  (void)journal->record_outcome(event_id, ok, summary);
}

}  // namespace tolva::telegram
