// Reading and writing telegram-state.json.
#include "telegram/runtime_state.h"

#include <system_error>

#include "common/files.h"
#include "common/json_write.h"
#include "common/set_aside.h"
#include "telegram/bridge_lock.h"

namespace tolva::telegram {

namespace {

namespace fs = std::filesystem;

// The stored state, or none when the file is there but cannot be read or parsed.
std::optional<TelegramRuntimeState> read_stored(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return TelegramRuntimeState{};
  auto text = read_utf8_file(path);
  if (!text) return std::nullopt;
  auto state = state_record().read_text(*text);
  if (!state) return std::nullopt;
  return std::move(*state);
}

// The stored state read under the lock; a damaged file is moved aside first, so the save that
// follows does not destroy the actions it may hold.
Result<TelegramRuntimeState> reread_locked(const fs::path& path, const Clock& clock) {
  if (auto stored = read_stored(path)) return std::move(*stored);
  TOLVA_TRY(move_aside(path, clock.now()));
  return TelegramRuntimeState{};
}

// The state as it is written: only its most recent actions.
TelegramRuntimeState capped(TelegramRuntimeState state) {
  auto& actions = state.pending_actions;
  if (actions.size() > kKeptPendingActions) {
    actions.erase(actions.begin(), actions.end() - static_cast<std::ptrdiff_t>(kKeptPendingActions));
  }
  return state;
}

}  // namespace

const jsonio::Record<TelegramRuntimeState>& state_record() {
  static const auto r =
      jsonio::Record<TelegramRuntimeState>("TelegramRuntimeState")
          .defaulted("last_update_id", &TelegramRuntimeState::last_update_id)
          .defaulted("bot_username", &TelegramRuntimeState::bot_username)
          .defaulted("processed_count", &TelegramRuntimeState::processed_count)
          .defaulted("rejected_count", &TelegramRuntimeState::rejected_count)
          .defaulted("last_seen_unauthorized_chat_id", &TelegramRuntimeState::last_seen_unauthorized_chat_id)
          .defaulted("last_poll_at", &TelegramRuntimeState::last_poll_at)
          .defaulted("last_error", &TelegramRuntimeState::last_error)
          .defaulted("pending_actions", &TelegramRuntimeState::pending_actions, pending_action_record())
          .array_form(0, 8);
  return r;
}

std::string state_text(const TelegramRuntimeState& state) { return jsonio::write_pretty(state_record().write(state)); }

TelegramRuntimeState load_state(const fs::path& persona_dir) {
  return read_stored(persona_dir / kStateFile).value_or(TelegramRuntimeState{});
}

Status save_state(const fs::path& persona_dir, const TelegramRuntimeState& state, const Clock& clock) {
  TOLVA_TRY_ASSIGN(const PathLock lock, lock_bridge_files(persona_dir));
  const fs::path path = persona_dir / kStateFile;
  TOLVA_TRY(reread_locked(path, clock));
  return write_private_file(path, state_text(capped(state)));
}

Result<TelegramRuntimeState> update_state(const fs::path& persona_dir, const StateChange& change, const Clock& clock) {
  TOLVA_TRY_ASSIGN(const PathLock lock, lock_bridge_files(persona_dir));
  const fs::path path = persona_dir / kStateFile;
  TOLVA_TRY_ASSIGN(TelegramRuntimeState state, reread_locked(path, clock));
  TOLVA_TRY_ASSIGN(const Save save, change(state));
  state = capped(std::move(state));
  if (save == Save::yes) TOLVA_TRY(write_private_file(path, state_text(state)));
  return state;
}

}  // namespace tolva::telegram
