// Saving what one pass of the bridge changed without overwriting what others changed meanwhile:
// the pass's changes are taken as the difference of its state before and after, and merged into
// the state read again under the bridge files' lock (the offset only grows, counters add the
// pass's increments, statuses only move on from pending, new actions are appended). Pure, but for
// the two saves, which are safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "telegram/bridge_persona.h"
#include "telegram/runtime_state.h"

namespace tolva::telegram {

struct StateChanges {
  int64_t last_update_id = 0;  // the larger one wins
  uint64_t processed = 0;      // added, saturating
  uint64_t rejected = 0;
  std::optional<int64_t> last_seen_unauthorized_chat_id;   // set when given
  std::optional<std::optional<std::string>> last_poll_at;  // set (possibly to none) when given
  std::optional<std::optional<std::string>> last_error;
  // New records, and records whose status moved on from pending.
  std::vector<TelegramPendingAction> actions;
};

// Counters add one and stay at their maximum instead of wrapping.
void add_saturating(uint64_t& counter, uint64_t amount = 1);

// What changed from `before` to `after` of one pass.
StateChanges changes_between(const TelegramRuntimeState& before, const TelegramRuntimeState& after);

void apply_changes(TelegramRuntimeState& stored, const StateChanges& changes);

// Merges the changes into the stored state under the lock and writes it.
Result<TelegramRuntimeState> save_changes(const std::filesystem::path& persona_dir, const StateChanges& changes,
                                          const Clock& clock = system_clock());

// save_changes for a pass that polled with `polled_token`. Telegram numbers each bot's updates
// apart, so once the persona's stored token names another bot (saved meanwhile, which started
// the offset afresh), the pass's offset is left out. Decided under the lock, where the settings'
// save resets the offset, so no save between the two can bring the old bot's numbers back.
Result<TelegramRuntimeState> save_poll_changes(const BridgePersona& persona, std::string_view polled_token,
                                               StateChanges changes, const Clock& clock = system_clock());

}  // namespace tolva::telegram
