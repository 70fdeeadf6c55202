// The bridge's entries in the persona's shell action journal (shell_actions.sqlite): refused
// strangers, sent documents and mail drafts, cancellations. An entry is an intent followed by its
// outcome under event ids that never repeat; every failure of the journal is swallowed, so an
// action never depends on it. Safe from any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/clock.h"
#include "common/event_id.h"

namespace tolva::telegram {

// `code` names the entry ("telegram.send_document"); `detail` is stored as its parameters and
// `summary` as its outcome.
void record_tg_journal(const std::filesystem::path& persona_dir, std::string_view code, std::string_view detail,
                       bool ok, std::string_view summary, const Clock& clock = system_clock(),
                       const RandomHexSource& random = {});

}  // namespace tolva::telegram
