// Carrying out or cancelling a pending action: a file into its chat through the Bot API, a mail
// draft through the mail sender. The record is looked up in the state read again under the bridge
// files' lock and claimed there in a per-process claim set, so two approvals at the same moment
// (the chat and the window) send once, and it is marked started in the stored state before the
// send, so a program killed mid-send does not send it again after a restart; the send runs
// outside the lock; the outcome is saved under it. Safe from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/event_id.h"
#include "common/result.h"
#include "mail/drafts.h"
#include "mail/send.h"
#include "telegram/bot_api.h"
#include "telegram/bridge_config.h"
#include "telegram/bridge_persona.h"
#include "telegram/pending_action.h"

namespace tolva::telegram {

// The actions being carried out right now, by persona folder and code. Thread-safe.
class PendingClaims {
 public:
  // False when the action is claimed already.
  bool try_claim(const std::filesystem::path& folder, std::string_view id);
  void release(const std::filesystem::path& folder, std::string_view id);

 private:
  std::mutex mutex_;
  std::set<std::string> claimed_;
};

// What bridge work reaches besides the persona's files; tests shorten or replace each.
struct BridgeServices {
  std::shared_ptr<PendingClaims> claims = std::make_shared<PendingClaims>();
  BotApiLimits limits;
  mail::SendSettings mail;
  const Clock* clock = &system_clock();
  RandomHexSource random;  // none: the system's secure source
};

struct ResolvedAction {
  std::string message;
  std::string id;  // the record's code
  PendingActionStatus status = PendingActionStatus::pending;
};

// Approves or cancels the first pending action whose code equals the given one (trimmed, ASCII
// case ignored), whichever chat it belongs to. Errors: "ожидающее действие «{code}» не найдено"
// (the code as given; also while another approval of it runs), the lock's and the state writer's,
// "действие {CODE} уже начинало выполняться, …" for an action whose earlier run ended with its
// program before its outcome was recorded (only a cancellation closes it), "чат {id} больше не
// в списке разрешённых — файл не отправлен" for a file whose chat `config` no longer lists, or
// the send's text (the action then stays pending). Messages: "Файл «{name}» отправлен ({CODE}).",
// "Письмо для {to} («{subject}») отправлено ({CODE}).", "Отменено действие {CODE} ({summary})."
// (followed, for such an interrupted action, by the warning that it may have been carried out).
// Each outcome is journalled, but for a draft that was sent or discarded outside the bridge, whose
// action is closed as `draft_action_outcome` says with "Письмо для {to} («{subject}») уже
// отправлено ранее — повторно не отправляю ({CODE})." or "Черновик письма для {to} («{subject}»)
// уже отклонён — письмо не отправлено ({CODE})."
Result<ResolvedAction> resolve_pending_action(const BridgePersona& persona, const TelegramConfig& config,
                                              std::string_view token, const ActionCode& code, bool approve,
                                              const BridgeServices& services);

// What the action offering a draft became once the draft left the waiting state: executed when it
// was sent (discarded afterwards or not), cancelled when it was discarded unsent; none while it waits.
std::optional<PendingActionStatus> draft_action_outcome(const mail::MailDraft& draft);

// Closes the pending actions offering `draft` once it was sent or discarded elsewhere (the window),
// so that the chat no longer offers or counts them. The number closed; the lock's and the state
// writer's errors.
Result<size_t> close_draft_actions(const std::filesystem::path& persona_dir, const mail::MailDraft& draft,
                                   const Clock& clock = system_clock());

}  // namespace tolva::telegram
