// The bridge status the window shows (the answer of the Telegram commands, the "telegram_status"
// event, the start-up snapshot): settings, whether a token is stored, counters and the actions
// still waiting, read afresh from the persona's files. It never holds the token. Safe from any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "telegram/bridge_persona.h"
#include "telegram/pending_action.h"

namespace tolva::telegram {

struct TelegramStatusInfo {
  bool enabled = false;
  bool token_configured = false;
  std::vector<int64_t> allowed_chat_ids;
  std::vector<int64_t> allowed_user_ids;
  std::string api_base;
  std::optional<std::string> bot_username;
  uint64_t processed_count = 0;
  uint64_t rejected_count = 0;
  std::optional<int64_t> last_seen_unauthorized_chat_id;
  std::optional<std::string> last_poll_at;
  std::optional<std::string> last_error;
  std::vector<TelegramPendingAction> pending_actions;  // only those still pending, in stored order
};

// Never fails: missing or damaged files read as defaults.
TelegramStatusInfo status_info(const BridgePersona& persona);

// enabled, tokenConfigured, allowedChatIds, allowedUserIds, apiBase, botUsername, processedCount,
// rejectedCount, lastSeenUnauthorizedChatId, lastPollAt, lastError, pendingActions.
nlohmann::ordered_json status_json(const TelegramStatusInfo& status);

}  // namespace tolva::telegram
