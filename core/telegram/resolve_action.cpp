// Resolution of pending actions: claim under the lock, act outside it, record under it.
#include "telegram/resolve_action.h"

#include <algorithm>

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

// The pending record of the code, claimed for this caller; the state is not written.
Result<TelegramPendingAction> claim(const BridgePersona& persona, std::string_view code,
                                    const BridgeServices& services) {
  TelegramPendingAction claimed;
  auto looked = update_state(
      persona.folder,
      [&](TelegramRuntimeState& state) -> Result<Save> {
        TelegramPendingAction* action = find_pending(state, code);
        if (!action || !services.claims->try_claim(persona.folder, action->id)) return fail(not_found(code));
        claimed = *action;
        return Save::no;
      },
      *services.clock);
  TOLVA_TRY(looked);
  return claimed;
}

// Moves the record on from pending and saves; a failing save is ignored (the action has been
// carried out, which is what the owner learns).
void settle(const BridgePersona& persona, const std::string& id, PendingActionStatus status,
            const BridgeServices& services) {
  (void)update_state(
      persona.folder,
      [&](TelegramRuntimeState& state) -> Result<Save> {
        TelegramPendingAction* action = find_pending(state, id);
        if (!action) return Save::no;
        action->status = status;
        return Save::yes;
      },
      *services.clock);
}

// Carries out the claimed action; the success message, or the send's error.
Result<std::string> carry_out(const BridgePersona& persona, const TelegramConfig& config, std::string_view token,
                              const TelegramPendingAction& action, const BridgeServices& services) {
  const std::string code = uni::ascii_upper(action.id);
  const Clock& clock = *services.clock;
  if (const auto* file = std::get_if<SendFile>(&action.kind)) {
    // The offer's chat may have been taken off the list since: the owner's file goes to no chat
    // the bridge no longer serves.
    const auto& chats = config.allowed_chat_ids;
    Result<std::string> sent =
        std::find(chats.begin(), chats.end(), action.chat_id) == chats.end()
            ? fail("чат " + std::to_string(action.chat_id) + " больше не в списке разрешённых — файл не отправлен")
            : send_document(config.api_base, token, action.chat_id, file->path, file->caption, services.limits);
    if (!sent) {
      record_tg_journal(persona.folder, "telegram.send_document", code, false, sent.error(), clock, services.random);
      return fail(sent.error());
    }
    record_tg_journal(persona.folder, "telegram.send_document", *sent, true, "файл отправлен", clock, services.random);
    return "Файл «" + *sent + "» отправлен (" + code + ").";
  }
  const auto& draft = std::get<SendMailDraft>(action.kind);
  auto sent = mail::send_approved_draft(persona.root, persona.folder, persona.id, draft.draft_id, services.mail);
  if (!sent) {
    record_tg_journal(persona.folder, "telegram.send_mail_draft", draft.draft_id, false, sent.error(), clock,
                      services.random);
    return fail(sent.error());
  }
  record_tg_journal(persona.folder, "telegram.send_mail_draft", draft.draft_id, true, draft.to, clock, services.random);
  return "Письмо для " + draft.to + " («" + draft.subject + "») отправлено (" + code + ").";
}

Result<ResolvedAction> cancel(const BridgePersona& persona, std::string_view code, const BridgeServices& services) {
  TelegramPendingAction cancelled;
  auto saved = update_state(
      persona.folder,
      [&](TelegramRuntimeState& state) -> Result<Save> {
        TelegramPendingAction* action = find_pending(state, code);
        if (!action || !services.claims->try_claim(persona.folder, action->id)) return fail(not_found(code));
        services.claims->release(persona.folder, action->id);
        action->status = PendingActionStatus::cancelled;
        cancelled = *action;
        return Save::yes;
      },
      *services.clock);
  // The cancellation stands once the record was found, even when writing it failed.
  if (!saved && cancelled.id.empty()) return fail(saved.error());
  const std::string shown = uni::ascii_upper(cancelled.id);
  record_tg_journal(persona.folder, "telegram.action_cancel", shown, true, "отменено владельцем", *services.clock,
                    services.random);
  return ResolvedAction{"Отменено действие " + shown + " (" + cancelled.summary + ").", cancelled.id,
                        PendingActionStatus::cancelled};
}

}  // namespace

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
  if (done) settle(persona, action.id, PendingActionStatus::executed, services);
  services.claims->release(persona.folder, action.id);
  TOLVA_TRY(done);
  return ResolvedAction{std::move(*done), action.id, PendingActionStatus::executed};
}

}  // namespace tolva::telegram
