// The conversation journal: a human-readable, append-only record of a persona's conversations
// (summonings, turns, summaries, errors) in a small YAML-like format owned by this module.
// Entries are written one at a time, each by one append-mode write and a data sync; a crash can
// leave a half-written last entry, which the next append cuts off into a ".torn-" side file.
// Stateless: the file is the state. An append holds the journal's lock ("<journal>.lock", a
// PathLock) across its repair and its write, so writers in threads and other programs take turns.
// The format is described in docs/journal_format.md.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/result.h"

namespace tolva::journal {

namespace fs = std::filesystem;

struct JournalEntry {
  std::string at;    // the time stamp as written
  std::string kind;  // "summon-act", "turn", "summary", "error", "torn", or any caller's word
  std::string text;  // the unescaped body

  bool operator==(const JournalEntry&) const = default;
};

// Appends one entry stamped with the clock's UTC time, repairing a torn tail first.
Status append(const fs::path& path, std::string_view kind, std::string_view text,
              const Clock& clock = system_clock());

// All complete entries in file order. A missing file is an error (the system's text).
Result<std::vector<JournalEntry>> read_entries(const fs::path& path);

std::string escape_text(std::string_view text);
std::string unescape_text(std::string_view text);

// Internal steps of append, exposed for tests.
Status recover_tail(const fs::path& path, const Clock& clock = system_clock());
Status save_torn(const fs::path& path, std::string_view bytes, const Clock& clock = system_clock());
fs::path torn_path(const fs::path& path, const Clock& clock);

}  // namespace tolva::journal
