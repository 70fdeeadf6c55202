// A persona's Telegram bridge state, the file telegram-state.json in the persona folder: the poll
// offset, the counters, the last error and the actions awaiting the owner. Reading never fails
// (defaults for a missing or damaged file). Every change happens under the bridge files' lock
// with the file read again there, so changes from the bridge loop and from command tasks never
// overwrite each other; a damaged file is moved aside before it would be overwritten. Safe from
// any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json_record.h"
#include "common/result.h"
#include "telegram/pending_action.h"

namespace tolva::telegram {

inline constexpr std::string_view kStateFile = "telegram-state.json";
// Only the most recent actions are written.
inline constexpr size_t kKeptPendingActions = 40;

struct TelegramRuntimeState {
  int64_t last_update_id = 0;
  std::optional<std::string> bot_username;
  uint64_t processed_count = 0;
  uint64_t rejected_count = 0;
  std::optional<int64_t> last_seen_unauthorized_chat_id;
  std::optional<std::string> last_poll_at;  // RFC 3339, UTC
  std::optional<std::string> last_error;    // free of the token
  std::vector<TelegramPendingAction> pending_actions;  // in creation order

  bool operator==(const TelegramRuntimeState&) const = default;
};

const jsonio::Record<TelegramRuntimeState>& state_record();

// The file's text: two-space indented, every member present, no final line break.
std::string state_text(const TelegramRuntimeState& state);

TelegramRuntimeState load_state(const std::filesystem::path& persona_dir);

// Writes the whole state (its last kKeptPendingActions actions), replacing what is stored.
// `clock` dates the aside copy of a damaged file.
Status save_state(const std::filesystem::path& persona_dir, const TelegramRuntimeState& state,
                  const Clock& clock = system_clock());

// Reads the stored state under the lock and lets `change` edit it; writes it back when the change
// asks for it. Answers the state as it now stands. An error of `change` is returned and nothing
// is written.
enum class Save { yes, no };
using StateChange = std::function<Result<Save>(TelegramRuntimeState&)>;
Result<TelegramRuntimeState> update_state(const std::filesystem::path& persona_dir, const StateChange& change,
                                          const Clock& clock = system_clock());

}  // namespace tolva::telegram
