// One poll's messages handled in order: strangers refused without a word, empty messages
// consumed, confirmations handed to the pending actions, the bridge's own commands answered,
// every other text run as a turn of the assistant through the caller's runner and replied to in
// the chat, with offers for the files and drafts the turn produced. The batch knows nothing of
// windows, sessions or models; everything of that kind is inside the runner. Its changes to the
// state are saved before and after each turn and at the end, merged into the state read again under the
// lock (a resolution saves its own). Runs on the caller's thread; one batch per persona at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "mail/drafts.h"
#include "telegram/bot_api.h"
#include "telegram/bridge_config.h"
#include "telegram/bridge_persona.h"
#include "telegram/resolve_action.h"
#include "telegram/runtime_state.h"

namespace tolva::telegram {

// What a turn gave: the assistant's answer and the mail drafts that appeared during it.
struct TurnAnswer {
  std::string answer;
  std::vector<mail::MailDraft> new_drafts;
  // The answer was read out of local memory: the tags in it are quoted from earlier answers, so
  // no file is offered from them.
  bool from_memory_only = false;
};

// Runs one message text as a turn; an error text when the turn could not run or failed.
using TurnRunner = std::function<Result<TurnAnswer>(std::string_view text)>;

// One served turn: the chat, the message and the reply as sent.
struct TelegramTurnOutcome {
  int64_t chat_id = 0;
  std::string user_text;
  std::string answer;

  bool operator==(const TelegramTurnOutcome&) const = default;
};

// The settings and the bot token that a message is served under.
struct ServedSettings {
  TelegramConfig config;
  std::string token;
};

struct UpdateBatch {
  BridgePersona persona;
  TelegramConfig config;
  std::string token;
  std::vector<TelegramIncomingMessage> messages;
  // The active topic of the window's session, for the status and topic replies.
  int64_t active_topic_no = 1;
  std::string session_ref = "tolva-main";
  // The program quitting: messages not begun are left unseen, for the next start to poll again.
  // A turn that fails once it is asked was cut by the quit: its message gets no reply and stays
  // unseen too, as a stopped program would leave it. The runner's turns end at this token.
  std::stop_token stop;
  // The settings and token as they are now, asked before each message after the first: a turn
  // may run for minutes, and the owner may turn the bridge off, take a chat off the list, give
  // the bot a new secret or the bridge another bot meanwhile. None: the bridge no longer serves
  // this batch's bot, and the messages not begun are left unseen, as for a bridge that is off.
  // Unset: `config` and `token` hold for the whole batch.
  std::function<std::optional<ServedSettings>()> settings_now;
};

struct BatchResult {
  std::vector<TelegramTurnOutcome> outcomes;  // in message order
  TelegramRuntimeState state;                 // as the batch left it (and saved it, merged)
};

inline constexpr std::string_view kDoneReply = "Готово, Сэр.";
inline constexpr std::string_view kApproverOnly =
    "Не удалось выполнить: подтверждать отправку может только пользователь из allowed_user_ids";

// Never fails: every failure becomes a reply, a journal entry or an ignored result.
BatchResult process_updates_batch(const UpdateBatch& batch, const TurnRunner& runner, const BridgeServices& services);

}  // namespace tolva::telegram
