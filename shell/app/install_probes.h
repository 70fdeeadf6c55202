// The probes of an installation's health: each looks at one thing of a persona folder, its data
// root or the machine (the core, the key store, the engines, the memory files, disk encryption,
// the speech tools, the output compressor, the home folder) and answers a plain value. The doctor
// turns them into its report and the bug report into its diagnostic codes, so both see the same
// facts. Probes only read and never fail: what cannot be read counts as missing. Programs are
// looked up in the given search list. Safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/find_binary.h"
#include "common/result.h"
#include "persona/loader.h"

namespace tolva::shell {

namespace fs = std::filesystem;

// The core of the persona folder, loaded and verified (persona::load).
Result<persona::Core> probe_core(const fs::path& persona_dir);

// The active key store's label; the store counts as chosen unless the label says "не выбран" or
// TOLVA_KEYSTORE names no backend of the store.
std::string probe_keystore_label();
bool keystore_chosen(std::string_view label);

// The engines ready for this persona that need a program or a key: every available entry of the
// model list but the built-in "echo" and "memory", which are always there.
size_t count_ready_engines(const fs::path& root, std::string_view persona_id, const BinarySearch& programs);

struct MemoryProbe {
  bool database = false;                    // memory.db is a file
  bool vault = false;                       // memory.db.vault is a file
  std::optional<std::string> seal_warning;  // the last sealing did not finish
  // A memory file is there and the last sealing finished.
  bool fine() const { return (database || vault) && !seal_warning; }
};
MemoryProbe probe_memory(const fs::path& persona_dir);

// The `rtk` output compressor is found.
bool compressor_found(const BinarySearch& programs);

// The user's folders can be read: HOME is set and can be listed.
bool home_listable();

}  // namespace tolva::shell
