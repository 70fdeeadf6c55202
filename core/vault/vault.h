// The memory vault at rest. While no session of a persona is open, its memory database and taint
// ledger live only inside the encrypted container memory.db.vault; opening the first session
// unpacks them, closing the last one packs them and wipes the plain files. The key (256 bits) is
// created once per persona and kept in the key store under "{persona}/memory-vault-key".
//
// Crash safety: every file is replaced through the shared atomic writer (unique temporary name,
// sync, rename, folder sync), and an unpack places memory.db last, so at every instant either the
// container or a complete plain memory.db holds all committed data. Temporaries that a killed run
// left are removed (the plain ones wiped) when the vault next opens. The module takes no locks:
// the session layer makes sure that only the first open prepares and only the last close seals.
// Calls run on the caller's thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "vault/container.h"

namespace tolva::vault {

namespace fs = std::filesystem;

// A persona's vault handle. The key bytes are overwritten with zeros when the handle goes away.
class MemoryAtRestVault {
 public:
  MemoryAtRestVault(std::string persona, const VaultKey& key) : persona_(std::move(persona)), key_(key) {}
  MemoryAtRestVault(const MemoryAtRestVault&) = default;
  MemoryAtRestVault& operator=(const MemoryAtRestVault&) = default;
  ~MemoryAtRestVault();

  const std::string& persona() const { return persona_; }
  const VaultKey& key() const { return key_; }

  // Reads the persona's key from the key store, creating and storing a fresh one when none is
  // kept there.
  static Result<MemoryAtRestVault> load_or_create(const fs::path& root, std::string_view persona);
  // As load_or_create, but a missing key is an error that names the key store asked: used when a
  // container exists, which a new key could never open.
  static Result<MemoryAtRestVault> load_existing(const fs::path& root, std::string_view persona);

 private:
  std::string persona_;
  VaultKey key_;
};

struct VaultPlace {
  fs::path root;
  std::string persona;
};

// The workspace root and persona name of a persona folder, or nothing when the folder gets no
// vault (an invalid name, or a folder inside a git working tree).
std::optional<VaultPlace> resolve_vault_root_and_persona(const fs::path& folder);

// For the first session of a folder: the handle with memory.db ready in plain form, nothing when
// the folder gets no vault, or the error.
Result<std::optional<MemoryAtRestVault>> prepare_for_session_open(const fs::path& folder);

// Packs the payload files into a fresh container, then wipes and deletes the plain files.
Result<fs::path> seal_db_at_rest(const MemoryAtRestVault& vault, const fs::path& folder);
// Packs the payload files into a fresh container and leaves them in place.
Result<fs::path> checkpoint_snapshot(const MemoryAtRestVault& vault, const fs::path& folder);
// Writes the container from the payload files as they are.
Result<fs::path> write_vault_from_dir(const MemoryAtRestVault& vault, const fs::path& folder);
// Unpacks the container into the folder; returns the path of memory.db.
Result<fs::path> unseal_db_for_session(const MemoryAtRestVault& vault, const fs::path& folder);

// The bytes of memory.db as the folder's container holds them, decrypted in memory only and never
// written to the folder: for readers that need the sealed memory while no session has it
// unpacked. The key must already be kept. The caller wipes the bytes (secure_wipe) when done.
Result<std::string> read_sealed_db(const fs::path& folder);

// Whether memory.db in the folder is a usable database (non-empty regular file, quick_check ok,
// at least one table).
bool plain_db_is_healthy(const fs::path& db_path);

}  // namespace tolva::vault
