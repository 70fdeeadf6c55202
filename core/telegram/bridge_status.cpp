// Building the bridge status.
#include "telegram/bridge_status.h"

#include "common/json_record.h"
#include "telegram/bot_token_store.h"
#include "telegram/bridge_config.h"
#include "telegram/runtime_state.h"

namespace tolva::telegram {

namespace {

const jsonio::Record<TelegramStatusInfo>& status_record() {
  static const auto r =
      jsonio::Record<TelegramStatusInfo>("TelegramStatusInfo")
          .required("enabled", &TelegramStatusInfo::enabled)
          .required("tokenConfigured", &TelegramStatusInfo::token_configured)
          .required("allowedChatIds", &TelegramStatusInfo::allowed_chat_ids)
          .required("allowedUserIds", &TelegramStatusInfo::allowed_user_ids)
          .required("apiBase", &TelegramStatusInfo::api_base)
          .required("botUsername", &TelegramStatusInfo::bot_username)
          .required("processedCount", &TelegramStatusInfo::processed_count)
          .required("rejectedCount", &TelegramStatusInfo::rejected_count)
          .required("lastSeenUnauthorizedChatId", &TelegramStatusInfo::last_seen_unauthorized_chat_id)
          .required("lastPollAt", &TelegramStatusInfo::last_poll_at)
          .required("lastError", &TelegramStatusInfo::last_error)
          .required("pendingActions", &TelegramStatusInfo::pending_actions, pending_action_record());
  return r;
}

}  // namespace

TelegramStatusInfo status_info(const BridgePersona& persona) {
  const TelegramConfig config = load_config(persona.folder);
  TelegramRuntimeState state = load_state(persona.folder);
  TelegramStatusInfo status;
  status.enabled = config.enabled;
  status.token_configured = read_bot_token(persona.root, persona.id).has_value();
  status.allowed_chat_ids = config.allowed_chat_ids;
  status.allowed_user_ids = config.allowed_user_ids;
  status.api_base = config.api_base;
  status.bot_username = std::move(state.bot_username);
  status.processed_count = state.processed_count;
  status.rejected_count = state.rejected_count;
  status.last_seen_unauthorized_chat_id = state.last_seen_unauthorized_chat_id;
  status.last_poll_at = std::move(state.last_poll_at);
  status.last_error = std::move(state.last_error);
  for (TelegramPendingAction& action : state.pending_actions) {
    if (action.status == PendingActionStatus::pending) status.pending_actions.push_back(std::move(action));
  }
  return status;
}

nlohmann::ordered_json status_json(const TelegramStatusInfo& status) { return status_record().write(status); }

}  // namespace tolva::telegram
