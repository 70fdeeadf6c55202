// Opening and closing sessions: the vault share and its process-wide count, the core, the memory
// engine, the topic tables, restored summaries and the seal-warning file.
#include "session/session.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "common/files.h"
#include "common/log.h"
#include "common/time_format.h"
#include "common/unicode.h"
#include "journal/journal.h"
#include "persona/loader.h"
#include "session/summon.h"
#include "topics/topics.h"

namespace tolva::session {

namespace {

// OPEN_PERSONA_REFS: open sessions per canonical persona folder.
struct OpenPersonaRefs {
  std::mutex lock;
  std::map<fs::path, size_t> counts;
};

OpenPersonaRefs& open_refs() {
  static OpenPersonaRefs refs;
  return refs;
}

fs::path guard_key(const fs::path& folder) {
  std::error_code ec;
  fs::path key = fs::canonical(folder, ec);
  return ec ? folder : key;
}

// The vault handle of a folder that a session of this process already holds open: only the
// handle is needed, the files stay as they are. The caller holds the count's lock.
Result<vault::MemoryAtRestVault> join_open_vault(const fs::path& folder, const vault::VaultPlace& place) {
  std::error_code ec;
  const bool sealed = fs::is_regular_file(folder / "memory.db.vault", ec);
  return sealed ? vault::MemoryAtRestVault::load_existing(place.root, place.persona)
                : vault::MemoryAtRestVault::load_or_create(place.root, place.persona);
}

const vault::DiskEncryptionStatus& process_disk_encryption(const fs::path& folder) {
  static std::once_flag once;
  static vault::DiskEncryptionStatus status;
  std::call_once(once, [&] { status = vault::detect_disk_encryption(folder); });
  return status;
}

std::string hex(uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  if (value == 0) return "0";
  std::string out;
  while (value) {
    out.insert(out.begin(), kDigits[value % 16]);
    value /= 16;
  }
  return out;
}

std::string make_session_id(const Clock& clock) {
  auto since = clock.now().time_since_epoch();
  uint64_t nanos = 0;
  if (since.count() > 0) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    nanos = static_cast<uint64_t>(ns % 1'000'000'000);
  }
  return hex(nanos) + "-" + hex(static_cast<uint64_t>(::getpid()));
}

// Rust-style parent: none for the file-system root or an empty path.
std::optional<fs::path> parent_of(fs::path p) {
  if (!p.empty() && p.filename().empty() && p.has_relative_path()) p = p.parent_path();
  if (!p.has_relative_path()) return std::nullopt;
  return p.parent_path();
}

std::vector<std::string> restore_summaries(const fs::path& journal) {
  auto entries = journal::read_entries(journal);
  if (!entries) return {};
  std::vector<std::string> summaries;
  for (const auto& entry : entries_since_summoning(std::move(*entries))) {
    if (entry.kind != "summary") continue;
    size_t lf = entry.text.find('\n');
    if (lf != std::string::npos) summaries.push_back(entry.text.substr(lf + 1));
  }
  return keep_recent_summaries(std::move(summaries));
}

}  // namespace

std::vector<std::string> keep_recent_summaries(std::vector<std::string> summaries, bool keep_newest) {
  std::vector<std::string> picked;
  size_t budget = 1500;
  for (auto it = summaries.rbegin(); it != summaries.rend() && picked.size() <= 2; ++it) {
    size_t chars = utf8::length(*it);
    const bool newest = it == summaries.rbegin();
    if (chars > budget && !(keep_newest && newest)) continue;
    budget -= std::min(chars, budget);
    picked.push_back(std::move(*it));
  }
  return {std::make_move_iterator(picked.rbegin()), std::make_move_iterator(picked.rend())};
}

// ---- SessionVaultGuard ----

SessionVaultGuard::SessionVaultGuard(SessionVaultGuard&& other) noexcept
    : key_(std::move(other.key_)),
      root_(std::move(other.root_)),
      vault_(std::move(other.vault_)),
      clock_(other.clock_),
      released_(std::exchange(other.released_, true)) {}

Status SessionVaultGuard::release() {
  if (released_) return ok();
  released_ = true;
  auto& refs = open_refs();
  // Held to the end, so two sessions closing at once cannot both seal or both skip.
  std::lock_guard lock(refs.lock);
  auto it = refs.counts.find(key_);
  if (it != refs.counts.end() && it->second >= 2) {
    --it->second;
    return ok();
  }
  if (it != refs.counts.end()) refs.counts.erase(it);
  std::error_code ec;
  if (!fs::is_regular_file(root_ / "memory.db", ec)) return ok();
  auto sealed = vault::seal_db_at_rest(vault_, root_);
  if (!sealed) return fail(sealed.error());
  fs::remove(root_ / "memory.db.seal_warning", ec);
  return ok();
}

SessionVaultGuard::~SessionVaultGuard() {
  if (released_) return;
  auto s = release();
  if (s) return;
  warn("vault", "не удалось запечатать memory.db при закрытии сессии (" + root_.string() + "): " + s.error());
  std::string line = utc_stamp(clock_->now()) + " — " + s.error() + "\n";
  (void)write_file_atomic(root_ / "memory.db.seal_warning", line, 0600);
}

// ---- Session ----

Session::~Session() {
  // The engine's connection must be gone before the vault seals the database.
  engine_.reset();
  vault_guard_.reset();
}

Result<Session> Session::open(const fs::path& folder, const Clock& clock) {
  Session session;
  session.clock_ = &clock;
  session.root = folder;
  session.disk_encryption = process_disk_encryption(folder);
  session.seal_warning = read_vault_seal_warning(folder);
  harness::sweep_stale_ledger_temps(folder);

  if (auto place = vault::resolve_vault_root_and_persona(folder)) {
    fs::path key = guard_key(folder);
    auto& refs = open_refs();
    std::lock_guard lock(refs.lock);
    auto it = refs.counts.find(key);
    if (it != refs.counts.end() && it->second >= 1) {
      TOLVA_TRY_ASSIGN(auto handle, join_open_vault(folder, *place));
      ++it->second;
      session.vault_guard_.emplace(key, folder, std::move(handle), clock);
    } else {
      auto prepared = vault::prepare_for_session_open(folder);
      if (!prepared) return fail(prepared.error());
      if (*prepared) {
        refs.counts[key] = 1;
        session.vault_guard_.emplace(key, folder, std::move(**prepared), clock);
      }
    }
  }

  // From here on a failure destroys `session`, which releases its vault share like a close.
  TOLVA_TRY_ASSIGN(auto core, persona::load_inner(folder));
  session.system_prompt = persona::system_prompt(core);
  session.core_parts = core.parts.size();

  fs::path db_path = folder / "memory.db";
  if (!utf8::is_valid(db_path.string())) return fail("путь memory.db");
  {
    // Creates memory.db with mode 0600 when the engine would otherwise create it.
    auto precreate = topics::open_db(folder);
    if (!precreate) return fail("движок: " + precreate.error());
  }
  auto engine = vemora::Engine::open(db_path.string());
  if (!engine) return fail("движок: " + engine.error());
  session.engine_.emplace(std::move(*engine));

  session.session_id = make_session_id(clock);
  (void)topics::list_topics(folder, session.session_ref, 1, clock);
  if (auto journal = session.journal_path()) session.summaries = restore_summaries(*journal);
  return session;
}

Result<fs::path> Session::journal_path() const { return journal_path_of(root); }

Result<fs::path> journal_path_of(const fs::path& persona_folder) {
  auto parent = parent_of(persona_folder);
  if (!parent) return fail("путь журнала");
  auto workspace = parent_of(*parent);
  if (!workspace) return fail("путь журнала");
  fs::path folder = persona_folder;
  if (folder.filename().empty()) folder = folder.parent_path();
  std::string name = folder.filename().string();
  if (name.empty() || !utf8::is_valid(name)) name = "ivra";
  return *workspace / "journal" / (name + ".journal.yaml");
}

Status Session::append_journal(std::string_view kind, std::string_view text) const {
  TOLVA_TRY_ASSIGN(auto path, journal_path());
  return journal::append(path, kind, text, *clock_);
}

Result<size_t> Session::reload_core_from_disk() {
  TOLVA_TRY_ASSIGN(auto core, persona::load_inner(root));
  system_prompt = persona::system_prompt(core);
  core_parts = core.parts.size();
  return core_parts;
}

std::optional<std::string> read_vault_seal_warning(const fs::path& folder) {
  fs::path path = folder / "memory.db.seal_warning";
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  // The warning is one line; a file far larger is not read into memory at every open, and still
  // tells that the seal did not finish.
  constexpr uint64_t kWarningLimit = 65536;
  auto text = read_file_capped(path, kWarningLimit);
  if (!text && text.error().too_large)
    return "memory.db.seal_warning больше " + std::to_string(kWarningLimit) + " байт — запись о сбое не прочитана";
  if (!text) return std::nullopt;
  // The warning may quote a path that is no UTF-8; it still tells that the seal did not finish.
  const std::string decoded = utf8::decode_lossy(*text);
  std::string_view trimmed = uni::trim(decoded);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

MemoryShare::~MemoryShare() {
  // The connection must be gone before a last share seals the database.
  engine_.reset();
  guard_.reset();
}

Result<std::optional<MemoryShare>> share_unsealed_memory(const fs::path& folder, const Clock& clock) {
  MemoryShare share;
  if (auto place = vault::resolve_vault_root_and_persona(folder)) {
    const fs::path key = guard_key(folder);
    auto& refs = open_refs();
    std::lock_guard lock(refs.lock);
    auto it = refs.counts.find(key);
    if (it == refs.counts.end() || it->second == 0) return std::optional<MemoryShare>{};
    TOLVA_TRY_ASSIGN(auto handle, join_open_vault(folder, *place));
    ++it->second;
    share.guard_.emplace(key, folder, std::move(handle), clock);
  }
  const fs::path db_path = folder / "memory.db";
  if (!utf8::is_valid(db_path.string())) return fail("путь memory.db");
  std::error_code ec;
  // A session holds the vault open and memory.db with it; without one there is nothing to share.
  // A folder without a vault that still has a container (sealed before it came to lie in a git
  // tree) keeps its memory there: an engine opened here would make an empty memory.db beside it.
  if (!fs::is_regular_file(db_path, ec) &&
      (share.guard_ || fs::is_regular_file(folder / "memory.db.vault", ec))) {
    return std::optional<MemoryShare>{};
  }
  TOLVA_TRY_ASSIGN(auto engine, vemora::Engine::open(db_path.string()));
  share.engine_.emplace(std::move(engine));
  return std::optional<MemoryShare>(std::move(share));
}

size_t open_persona_refs(const fs::path& folder) {
  auto& refs = open_refs();
  std::lock_guard lock(refs.lock);
  auto it = refs.counts.find(guard_key(folder));
  return it == refs.counts.end() ? 0 : it->second;
}

void seal_memories_left_open(const fs::path& personas_dir, const fs::path& active, const Clock& clock) {
  const fs::path active_key = guard_key(active);
  std::error_code ec;
  for (fs::directory_iterator it(personas_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path folder = it->path();
    std::error_code kind;
    if (!it->is_directory(kind) || guard_key(folder) == active_key) continue;
    if (!fs::is_regular_file(folder / "memory.db", kind) || !fs::is_regular_file(folder / "memory.db.vault", kind))
      continue;
    if (!vault::resolve_vault_root_and_persona(folder) || open_persona_refs(folder) > 0) continue;
    // Dropping the session seals the memory; an open that fails after the vault was prepared
    // seals it as well.
    auto session = Session::open(folder, clock);
    if (!session) warn("vault", "память, оставленная открытой (" + folder.string() + "), не запечатана: " + session.error());
  }
}

}  // namespace tolva::session
