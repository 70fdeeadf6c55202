// A session: one open conversation with one persona. It binds the persona folder to its loaded
// core (as the system prompt), its memory engine, the conversation's recent history and
// summaries, the topic tab the user is on and the turn's taint tracker, and holds the persona's
// share of the memory vault: the first session of a persona in the process unpacks the vault,
// the last one to close seals it again. A process-wide, lock-guarded count per persona folder
// decides which; sealing happens under that lock. A Session is not shared: its owner uses it
// from one thread at a time. The engine environment defaults (engine_env.h) must have been
// applied by the program's main before sessions open.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "harness/taint_ledger.h"
#include "vault/disk_access.h"
#include "vault/vault.h"
#include "vemora/engine.h"

namespace tolva::session {

namespace fs = std::filesystem;

using History = std::vector<std::pair<std::string, std::string>>;

// The saved state of a tab the user left.
struct TopicContext {
  History history;
  std::vector<std::string> summaries;
  std::vector<int64_t> recent_node_ids;
};

// A session's share in the persona's vault. Releasing the last share of a persona seals its
// memory; a failed seal is reported on standard error and in memory.db.seal_warning when the
// guard goes away.
class SessionVaultGuard {
 public:
  SessionVaultGuard(fs::path key, fs::path root, vault::MemoryAtRestVault vault, const Clock& clock)
      : key_(std::move(key)), root_(std::move(root)), vault_(std::move(vault)), clock_(&clock) {}
  SessionVaultGuard(SessionVaultGuard&& other) noexcept;
  SessionVaultGuard& operator=(SessionVaultGuard&&) = delete;
  SessionVaultGuard(const SessionVaultGuard&) = delete;
  SessionVaultGuard& operator=(const SessionVaultGuard&) = delete;
  ~SessionVaultGuard();

  // Gives up this share once; seals at the last share of the persona. The sealing error, if any.
  Status release();

  const fs::path& key() const { return key_; }

 private:
  fs::path key_;
  fs::path root_;
  vault::MemoryAtRestVault vault_;
  const Clock* clock_;
  bool released_ = false;
};

class Session {
 public:
  // Opens a session on the persona folder <workspace>/personas/<name>. The clock stamps the
  // session's times and must outlive the session.
  static Result<Session> open(const fs::path& folder, const Clock& clock = system_clock());

  Session(Session&&) noexcept = default;
  Session& operator=(Session&&) = delete;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // Closes the memory engine before the vault guard seals the database.
  ~Session();

  // <workspace>/journal/<name>.journal.yaml, or "путь журнала".
  Result<fs::path> journal_path() const;
  // Reloads the core from disk; the number of core parts, or the loader's error (session unchanged).
  Result<size_t> reload_core_from_disk();
  // Appends one entry to the persona's journal, stamped with the session's clock; "путь журнала"
  // or the journal's error text.
  Status append_journal(std::string_view kind, std::string_view text) const;
  // The clock that stamps the session's times.
  const Clock& clock() const { return *clock_; }

  vemora::Engine& engine() { return *engine_; }
  // The memory turns recall from: the engine, unless the owner lent another implementation of the
  // recall interface with recall_from (it must outlive the session).
  vemora::MemoryEngine& memory() { return memory_ ? *memory_ : *engine_; }
  void recall_from(vemora::MemoryEngine& memory) { memory_ = &memory; }
  bool has_vault_guard() const { return vault_guard_.has_value(); }

  vault::DiskEncryptionStatus disk_encryption;
  fs::path root;
  std::string session_id;
  History history;
  std::vector<std::string> summaries;
  std::string system_prompt;
  std::vector<int64_t> recent_node_ids;
  std::string session_ref = "tolva-main";
  harness::TurnTaintTracker turn_taint;
  std::optional<std::string> seal_warning;
  std::map<int64_t, TopicContext> topic_contexts;
  uint64_t turn_count = 0;
  size_t core_parts = 0;
  int64_t topic_no = 1;

 private:
  Session() = default;
  std::optional<vemora::Engine> engine_;
  vemora::MemoryEngine* memory_ = nullptr;
  std::optional<SessionVaultGuard> vault_guard_;
  const Clock* clock_ = &system_clock();
};

// The trimmed content of folder/memory.db.seal_warning; nothing when absent, unreadable or blank;
// a file too large for one warning line gives a text saying so, unread.
std::optional<std::string> read_vault_seal_warning(const fs::path& folder);

// The number of open sessions of this process that hold a vault share of the persona folder.
size_t open_persona_refs(const fs::path& folder);

// Seals the memory that a killed run left in clear beside its vault (memory.db and
// memory.db.vault both present) for every persona folder under `personas_dir` except `active`
// and those a session of this process holds open: each is opened and closed once, as its next
// session would, so it is not left readable on disk until that persona is chosen again. A
// persona that cannot be opened keeps its files; the reason goes to standard error.
void seal_memories_left_open(const fs::path& personas_dir, const fs::path& active,
                             const Clock& clock = system_clock());

class MemoryShare;

// The memory while it is unsealed: a share is taken only when a session of this process holds
// one (open_persona_refs above 0), so sealed memory is never opened and memory.db is never made
// in a vaulted folder; nothing then. A folder that gets no vault is always open, unless its memory
// is still sealed in a memory.db.vault from before (nothing then too). Errors are the vault's or
// the engine's text.
Result<std::optional<MemoryShare>> share_unsealed_memory(const fs::path& folder, const Clock& clock = system_clock());

// The persona's memory for a writer beside the sessions (the agent link's sync): a share of the
// vault and an engine of its own on memory.db. The engine closes before the share goes; the
// last share of the persona seals the memory, whoever holds it.
class MemoryShare {
 public:
  MemoryShare(MemoryShare&&) noexcept = default;
  MemoryShare& operator=(MemoryShare&&) = delete;
  ~MemoryShare();
  vemora::Engine& engine() { return *engine_; }

 private:
  friend Result<std::optional<MemoryShare>> share_unsealed_memory(const fs::path& folder, const Clock& clock);
  MemoryShare() = default;
  std::optional<SessionVaultGuard> guard_;
  std::optional<vemora::Engine> engine_;
};

// The summaries a session carries into its prompts, oldest first, from all it has (oldest
// first): walking from the newest back, at most three whose lengths fit 1500 characters together;
// one that does not fit what is left is passed over. Both at open and after every compression,
// so a long conversation's prompt stays bounded. With keep_newest the newest one stays even when
// it alone is longer than the budget (then it is the only one): a compression has just dropped
// the turns it sums up, which its summary alone still carries.
std::vector<std::string> keep_recent_summaries(std::vector<std::string> summaries, bool keep_newest = false);

// The journal path of a persona folder, or "путь журнала" when the folder has no grandparent.
Result<fs::path> journal_path_of(const fs::path& persona_folder);

}  // namespace tolva::session
