// Differences and merges of bridge states.
#include "telegram/state_merge.h"

#include <algorithm>
#include <limits>

#include "telegram/bot_token_store.h"

namespace tolva::telegram {

namespace {

const TelegramPendingAction* find_id(const std::vector<TelegramPendingAction>& actions, const std::string& id) {
  for (const TelegramPendingAction& action : actions) {
    if (action.id == id) return &action;
  }
  return nullptr;
}

template <class T>
void set_when_changed(std::optional<T>& out, const T& before, const T& after) {
  if (before != after) out = after;
}

}  // namespace

void add_saturating(uint64_t& counter, uint64_t amount) {
  counter = counter > std::numeric_limits<uint64_t>::max() - amount ? std::numeric_limits<uint64_t>::max()
                                                                     : counter + amount;
}

StateChanges changes_between(const TelegramRuntimeState& before, const TelegramRuntimeState& after) {
  StateChanges changes;
  changes.last_update_id = after.last_update_id;
  changes.processed = after.processed_count >= before.processed_count ? after.processed_count - before.processed_count : 0;
  changes.rejected = after.rejected_count >= before.rejected_count ? after.rejected_count - before.rejected_count : 0;
  if (after.last_seen_unauthorized_chat_id != before.last_seen_unauthorized_chat_id) {
    changes.last_seen_unauthorized_chat_id = after.last_seen_unauthorized_chat_id;
  }
  set_when_changed(changes.last_poll_at, before.last_poll_at, after.last_poll_at);
  set_when_changed(changes.last_error, before.last_error, after.last_error);
  for (const TelegramPendingAction& action : after.pending_actions) {
    const TelegramPendingAction* old = find_id(before.pending_actions, action.id);
    if (!old || old->status != action.status) changes.actions.push_back(action);
  }
  return changes;
}

void apply_changes(TelegramRuntimeState& stored, const StateChanges& changes) {
  stored.last_update_id = std::max(stored.last_update_id, changes.last_update_id);
  add_saturating(stored.processed_count, changes.processed);
  add_saturating(stored.rejected_count, changes.rejected);
  if (changes.last_seen_unauthorized_chat_id) stored.last_seen_unauthorized_chat_id = changes.last_seen_unauthorized_chat_id;
  if (changes.last_poll_at) stored.last_poll_at = *changes.last_poll_at;
  if (changes.last_error) stored.last_error = *changes.last_error;
  for (const TelegramPendingAction& action : changes.actions) {
    auto same = std::find_if(stored.pending_actions.begin(), stored.pending_actions.end(),
                             [&](const TelegramPendingAction& kept) { return kept.id == action.id; });
    if (same == stored.pending_actions.end()) {
      stored.pending_actions.push_back(action);
    } else if (same->status == PendingActionStatus::pending) {
      same->status = action.status;
    }
  }
}

Result<TelegramRuntimeState> save_changes(const std::filesystem::path& persona_dir, const StateChanges& changes,
                                          const Clock& clock) {
  return update_state(
      persona_dir,
      [&changes](TelegramRuntimeState& stored) -> Result<Save> {
        apply_changes(stored, changes);
        return Save::yes;
      },
      clock);
}

Result<TelegramRuntimeState> save_poll_changes(const BridgePersona& persona, std::string_view polled_token,
                                               StateChanges changes, const Clock& clock) {
  return update_state(
      persona.folder,
      [&](TelegramRuntimeState& stored) -> Result<Save> {
        const std::optional<std::string> current = read_bot_token(persona.root, persona.id);
        if (current && !same_bot(*current, polled_token)) changes.last_update_id = 0;  // the max keeps the stored one
        apply_changes(stored, changes);
        return Save::yes;
      },
      clock);
}

}  // namespace tolva::telegram
