// Persona summoning: creates a new persona in a workspace outside any git tree — its folder with
// the six core files, the seals and their key-store anchor, the witness as the first node of its
// memory and the "summon-act" entry of its journal — and loads the new core once to prove it.
// Runs on the caller's thread; summonings of one name, in this program or another, run one after
// another under a lock beside the persona's folder, and the later one finds the name taken.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "journal/journal.h"

namespace tolva::session {

namespace fs = std::filesystem;

struct SummonInput {
  std::string name;
  std::string role;
  std::string whom_i_serve;
  std::string orb_color;
  std::string provider;
  std::string voice;
  std::vector<std::string> users;
  std::string essence_personal;
  std::string essence_position;
  std::string nature;
  std::string address;
  std::string tone;
  std::string job_duties;
  bool approved = false;
};

struct SummonOutcome {
  fs::path persona_folder;
  std::string act;
  std::vector<std::pair<std::string, std::string>> seals;  // (label, fingerprint)
};

Result<SummonOutcome> summon(const fs::path& workspace, const SummonInput& input, const Clock& clock = system_clock());
// The refusal of a name that already stands in the workspace: "имя {name} уже занято в этом доме …".
std::string name_taken_refusal(std::string_view name);

// Valid UTF-8 without a line break or another control character (tabs allowed).
bool is_one_line_text(std::string_view text);
// The refusal of a field that is not such a text: "поле «{label}» содержит перевод строки …".
std::string field_refusal(std::string_view label);
// A one-line text as a YAML double-quoted scalar: each double quote and backslash escaped by a backslash.
std::string yaml_quoted(std::string_view text);

// The file texts summoning writes, exposed for tests. {now} is the time stamp of the summoning.
std::string essence_yaml(const SummonInput& input, std::string_view now);
std::string character_yaml(const SummonInput& input);
std::string identity_yaml(const SummonInput& input);
std::string job_yaml(const SummonInput& input, std::string_view now);

// Test seam: called with the path of the covenant copy right after it was written, before it is
// read back. Production code never sets it; set it from one thread before summoning.
using CovenantCopyHook = void (*)(const fs::path& copy);
void set_covenant_copy_hook(CovenantCopyHook hook);
// Test seam: called with the persona folder right after it was moved into place.
using PlacedHook = void (*)(const fs::path& folder);
void set_placed_hook(PlacedHook hook);

// The entries of a persona's journal that are its own: from the newest summoning act on (all of
// them when the journal holds none). A persona deleted and summoned again under the same name
// writes to the former one's journal, whose conversation stays there for the record but is not
// the new persona's to recall or show.
std::vector<journal::JournalEntry> entries_since_summoning(std::vector<journal::JournalEntry> entries);

// The nature as it is written and sealed: CRLF as LF, trailing line breaks removed.
std::string normalized_nature(std::string_view nature);

}  // namespace tolva::session
