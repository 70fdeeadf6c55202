// The one lock of a persona's Telegram bridge files (telegram.json, telegram-state.json): an
// in-process mutex and an advisory lock on "telegram.lock" in the persona folder (PathLock of
// common/files.h). It is held across each re-read, change and write of the files, never across a
// long poll or a turn; it is not re-entrant. Safe from any thread.
#pragma once

#include <filesystem>

#include "common/files.h"
#include "common/result.h"

namespace tolva::telegram {

// Creates the persona folder (0700) when it is missing and waits for the lock. Errors: the
// system's text of the folder creation, "запись {folder}/telegram.lock: {e}".
Result<PathLock> lock_bridge_files(const std::filesystem::path& persona_dir);

}  // namespace tolva::telegram
