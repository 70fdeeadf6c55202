// Resolution of pending actions: claim under the lock, act outside it, record under it.
#include "telegram/resolve_action.h"

#include <algorithm>

#include "common/time_format.h"
#include "common/unicode.h"
#include "telegram/bridge_journal.h"
#include "telegram/pending_actions.h"
#include "telegram/runtime_state.h"

namespace tolva::telegram {

namespace {

std::string claim_key(const std::filesystem::path& folder, std::string_view id) {
  return folder.lexically_normal().string() + '\n' + uni::ascii_upper(id);
}

TelegramPendingAction* find_pending(TelegramRuntimeState& state, std::string_view code) {
  for (TelegramPendingAction& action : state.pending_actions) {
    if (action.status == PendingActionStatus::pending && same_action_code(action.id, code)) return &action;
  }
  return nullptr;
}

std::string not_found(std::string_view code) { return "ожидающее действие «" + std::string(code) + "» не найдено"; }

// Said of a run whose end is unknown: the file or the letter may have gone, so it is not sent
// again by itself, and the owner learns how to close the action.
std::string unknown_outcome(const TelegramPendingAction& action) {
  const std::string code = uni::ascii_upper(action.id);
  const bool file = std::holds_alternative<SendFile>(action.kind);
  return std::string(file ? "файл мог уже прийти в чат" : "письмо могло уже уйти") +
         ", поэтому повторно не отправляю. Проверьте " + (file ? "чат" : "отправленные письма") + "; «отмена " + code +
         "» закроет действие";
}

// Said of an action whose run began before (in a program that ended before recording how the run
// ended, or in a send that went out and got no answer).
std::string interrupted(const TelegramPendingAction& action) {
  return "действие " + uni::ascii_upper(action.id) + " уже начинало выполняться, но его итог неизвестен: " +
         unknown_outcome(action);
}

// The pending record of the code, claimed for this caller and marked started in the stored state
// before anything goes out, so that a program killed mid-run leaves the mark behind. A mark left
// so refuses the run; a mark that cannot be stored refuses it too.
Result<TelegramPendingAction> claim(const BridgePersona& persona, std::string_view code,
                                    const BridgeServices& services) {
  TelegramPendingAction claimed;
  auto marked = update_state(
      persona.folder,
      [&](TelegramRuntimeState& state) -> Result<Save> {
        TelegramPendingAction* action = find_pending(state, code);
        if (!action || !services.claims->try_claim(persona.folder, action->id)) return fail(not_found(code));
        if (action->started_at) {
          services.claims->release(persona.folder, action->id);
          return fail(interrupted(*action));
        }
        action->started_at = rfc3339_utc_exact(services.clock->now());
        claimed = *action;
        return Save::yes;
      },
      *services.clock);
  if (!marked) {
    if (!claimed.id.empty()) services.claims->release(persona.folder, claimed.id);
    return fail(marked.error());
  }
  return claimed;
}

// Records the end of a claimed run: the new status after a send, pending again (ready for another
// try) after a failure. A failing save is ignored: after a send, that it happened is what the
// owner learns; after a failure, the mark left makes a retry refused rather than sent twice.
void finish_run(const BridgePersona& persona, const std::string& id, PendingActionStatus status,
                const BridgeServices& services) {
  (void)update_state(
      persona.folder,
      [&](TelegramRuntimeState& state) -> Result<Save> {
        TelegramPendingAction* action = find_pending(state, id);
        if (!action) return Save::no;
        action->status = status;
        action->started_at.reset();
        return Save::yes;
      },
      *services.clock);
}

struct Carried {
  std::string message;
  PendingActionStatus status = PendingActionStatus::executed;
};

// A run that did not succeed; `may_have_gone` when what it sent may have arrived all the same.
struct RunFailure {
  std::string text;
  bool may_have_gone = false;
};

// The action of a draft that the window sent or discarded meanwhile, closed without a send.
std::optional<Carried> settled_elsewhere(const BridgePersona& persona, const SendMailDraft& draft,
                                         const std::string& code) {
  auto path = mail::draft_path(persona.folder, draft.draft_id);
  if (!path) return std::nullopt;
  auto stored = mail::load_draft(*path);
  if (!stored) return std::nullopt;
  const std::optional<PendingActionStatus> outcome = draft_action_outcome(*stored);
  if (!outcome) return std::nullopt;
  const std::string letter = " для " + draft.to + " («" + draft.subject + "»)";
  if (*outcome == PendingActionStatus::executed) {
    return Carried{"Письмо" + letter + " уже отправлено ранее — повторно не отправляю (" + code + ").", *outcome};
  }
  return Carried{"Черновик письма" + letter + " уже отклонён — письмо не отправлено (" + code + ").", *outcome};
}

// Carries out the claimed action; the success message, or the send's error.
std::expected<Carried, RunFailure> carry_out(const BridgePersona& persona, const TelegramConfig& config,
                                             std::string_view token, const TelegramPendingAction& action,
                                             const BridgeServices& services) {
  const std::string code = uni::ascii_upper(action.id);
  const Clock& clock = *services.clock;
  if (const auto* file = std::get_if<SendFile>(&action.kind)) {
    // The offer's chat may have been taken off the list since: the owner's file goes to no chat
    // the bridge no longer serves.
    const auto& chats = config.allowed_chat_ids;
    std::expected<std::string, DocumentSendFailure> sent =
        std::find(chats.begin(), chats.end(), action.chat_id) == chats.end()
            ? std::unexpected(DocumentSendFailure{"чат " + std::to_string(action.chat_id) +
                                                  " больше не в списке разрешённых — файл не отправлен"})
            : send_document(config.api_base, token, action.chat_id, file->path, file->caption, services.limits);
    if (!sent) {
      record_tg_journal(persona.folder, "telegram.send_document", code, false, sent.error().text, clock,
                        services.random);
      return std::unexpected(RunFailure{sent.error().text, sent.error().may_have_arrived});
    }
    record_tg_journal(persona.folder, "telegram.send_document", *sent, true, "файл отправлен", clock, services.random);
    return Carried{"Файл «" + *sent + "» отправлен (" + code + ")."};
  }
  const auto& draft = std::get<SendMailDraft>(action.kind);
  if (auto closed = settled_elsewhere(persona, draft, code)) return std::move(*closed);
  auto sent = mail::send_approved_draft(persona.root, persona.folder, persona.id, draft.draft_id, services.mail);
  if (!sent) {
    record_tg_journal(persona.folder, "telegram.send_mail_draft", draft.draft_id, false, sent.error(), clock,
                      services.random);
    return std::unexpected(RunFailure{sent.error()});
  }
  record_tg_journal(persona.folder, "telegram.send_mail_draft", draft.draft_id, true, draft.to, clock, services.random);
  return Carried{"Письмо для " + draft.to + " («" + draft.subject + "») отправлено (" + code + ")."};
}

Result<ResolvedAction> cancel(const BridgePersona& persona, std::string_view code, const BridgeServices& services) {
  TelegramPendingAction cancelled;
  auto saved = update_state(
      persona.folder,
      [&](TelegramRuntimeState& state) -> Result<Save> {
        TelegramPendingAction* action = find_pending(state, code);
        if (!action || !services.claims->try_claim(persona.folder, action->id)) return fail(not_found(code));
        services.claims->release(persona.folder, action->id);
        cancelled = *action;
        action->status = PendingActionStatus::cancelled;
        action->started_at.reset();
        return Save::yes;
      },
      *services.clock);
  // The cancellation stands once the record was found, even when writing it failed.
  if (!saved && cancelled.id.empty()) return fail(saved.error());
  const std::string shown = uni::ascii_upper(cancelled.id);
  record_tg_journal(persona.folder, "telegram.action_cancel", shown, true, "отменено владельцем", *services.clock,
                    services.random);
  // A run that a killed program began may have sent it all the same: the owner is told so.
  const std::string begun = cancelled.started_at ? " Его выполнение начиналось раньше и могло завершиться." : "";
  return ResolvedAction{"Отменено действие " + shown + " (" + cancelled.summary + ")." + begun, cancelled.id,
                        PendingActionStatus::cancelled};
}

}  // namespace

std::optional<PendingActionStatus> draft_action_outcome(const mail::MailDraft& draft) {
  if (draft.status == mail::DraftStatus::PendingApproval) return std::nullopt;
  if (draft.status == mail::DraftStatus::Sent || draft.sent_at) return PendingActionStatus::executed;
  return PendingActionStatus::cancelled;
}

Result<size_t> close_draft_actions(const std::filesystem::path& persona_dir, const mail::MailDraft& draft,
                                   const Clock& clock) {
  const std::optional<PendingActionStatus> outcome = draft_action_outcome(draft);
  size_t closed = 0;
  if (!outcome) return closed;
  TOLVA_TRY(update_state(
      persona_dir,
      [&](TelegramRuntimeState& state) -> Result<Save> {
        for (TelegramPendingAction& action : state.pending_actions) {
          const auto* mail = std::get_if<SendMailDraft>(&action.kind);
          if (action.status != PendingActionStatus::pending || !mail || mail->draft_id != draft.id) continue;
          action.status = *outcome;
          action.started_at.reset();
          ++closed;
        }
        return closed > 0 ? Save::yes : Save::no;
      },
      clock));
  return closed;
}

bool PendingClaims::try_claim(const std::filesystem::path& folder, std::string_view id) {
  std::lock_guard lock(mutex_);
  return claimed_.insert(claim_key(folder, id)).second;
}

void PendingClaims::release(const std::filesystem::path& folder, std::string_view id) {
  std::lock_guard lock(mutex_);
  claimed_.erase(claim_key(folder, id));
}

Result<ResolvedAction> resolve_pending_action(const BridgePersona& persona, const TelegramConfig& config,
                                              std::string_view token, const ActionCode& code, bool approve,
                                              const BridgeServices& services) {
  const std::string_view wanted = uni::trim(code.text);
  if (!approve) return cancel(persona, wanted, services);
  TOLVA_TRY_ASSIGN(const TelegramPendingAction action, claim(persona, wanted, services));
  auto done = carry_out(persona, config, token, action, services);
  // A send that may have arrived keeps its started mark, so that another "да" does not send a
  // second copy; "отмена" closes it.
  const bool may_have_gone = !done && done.error().may_have_gone;
  if (!may_have_gone) finish_run(persona, action.id, done ? done->status : PendingActionStatus::pending, services);
  services.claims->release(persona.folder, action.id);
  if (may_have_gone) return fail(done.error().text + ". Итог неизвестен: " + unknown_outcome(action));
  if (!done) return fail(std::move(done.error().text));
  return ResolvedAction{std::move(done->message), action.id, done->status};
}

}  // namespace tolva::telegram
