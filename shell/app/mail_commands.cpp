// Bindings of the mail commands: argument keys in the order they are read, then the mail
// operation on the active persona; a draft sent or discarded here closes its Telegram offers.
#include "app/mail_commands.h"

#include <algorithm>

#include "app/key_scope.h"
#include "app/shell_state.h"
#include "mail/account.h"
#include "mail/drafts.h"
#include "mail/inbox.h"
#include "mail/send.h"
#include "telegram/resolve_action.h"

namespace tolva::shell {

namespace {

nlohmann::ordered_json drafts_json(const std::vector<mail::MailDraft>& drafts) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const mail::MailDraft& draft : drafts) out.push_back(mail::draft_json(draft));
  return out;
}

CommandResult get_account_command(CommandContext& context, const CommandArgs&) {
  const fs::path folder = context.state->persona_dir->get();
  const PersonaScope scope = persona_root_and_id(folder);
  TOLVA_TRY_ASSIGN(const mail::MailStatusInfo status, mail::mail_status(scope.root, folder, scope.id));
  return mail::status_json(status);
}

CommandResult save_account_command(CommandContext& context, const CommandArgs& args) {
  TOLVA_TRY_ASSIGN(mail::MailAccountConfig config, args.record("cfg", mail::account_reader()));
  TOLVA_TRY_ASSIGN(const std::optional<std::string> password, args.optional<std::string>("password"));
  const fs::path folder = context.state->persona_dir->get();
  const PersonaScope scope = persona_root_and_id(folder);
  TOLVA_TRY_ASSIGN(const mail::MailStatusInfo status,
                   mail::save_mail_account(scope.root, folder, scope.id, std::move(config), password));
  return mail::status_json(status);
}

// The connection settings of a mail dialogue run by a command: it ends when the program quits.
mail::TransportSettings quitting_with(const CommandContext& context) {
  mail::TransportSettings settings;
  settings.stop = context.quit;
  return settings;
}

CommandResult inbox_command(CommandContext& context, const CommandArgs& args) {
  TOLVA_TRY_ASSIGN(const std::optional<uint64_t> limit, args.optional<uint64_t>("limit"));
  const uint64_t effective = std::clamp<uint64_t>(limit.value_or(kInboxDefaultLimit), 1, mail::kInboxMaxLimit);
  const fs::path folder = context.state->persona_dir->get();
  const PersonaScope scope = persona_root_and_id(folder);
  TOLVA_TRY_ASSIGN(const std::vector<mail::MailSummary> summaries,
                   mail::list_inbox(scope.root, folder, scope.id, effective, quitting_with(context)));
  return mail::summaries_json(summaries);
}

CommandResult list_drafts_command(CommandContext& context, const CommandArgs&) {
  const fs::path folder = context.state->persona_dir->get();
  TOLVA_TRY_ASSIGN(const std::vector<mail::MailDraft> drafts,
                   mail::list_drafts(folder, mail::DraftStatus::PendingApproval));
  return drafts_json(drafts);
}

CommandResult create_draft_command(CommandContext& context, const CommandArgs& args) {
  TOLVA_TRY_ASSIGN(const mail::DraftInput input, args.record("input", mail::draft_request_reader()));
  const fs::path folder = context.state->persona_dir->get();
  TOLVA_TRY_ASSIGN(const mail::MailDraft draft, mail::create_draft(folder, input));
  if (context.window != nullptr) {
    nlohmann::ordered_json event = nlohmann::ordered_json::object();
    event["t"] = "mail_draft";
    event["draft"] = mail::draft_json(draft);
    emit_event(*context.window, event);
  }
  return mail::draft_json(draft);
}

// A draft sent or discarded in the window is no longer the chat's to approve. A failure to record
// that is left to the chat's approval, which finds the draft settled and closes the offer then.
void close_telegram_offers(const fs::path& folder, const mail::MailDraft& draft) {
  (void)telegram::close_draft_actions(folder, draft);
}

CommandResult discard_draft_command(CommandContext& context, const CommandArgs& args) {
  TOLVA_TRY_ASSIGN(const std::string id, args.required<std::string>("draftId"));
  const fs::path folder = context.state->persona_dir->get();
  TOLVA_TRY_ASSIGN(const mail::MailDraft draft, mail::discard_draft(folder, id));
  close_telegram_offers(folder, draft);
  return mail::draft_json(draft);
}

CommandResult send_draft_command(CommandContext& context, const CommandArgs& args) {
  TOLVA_TRY_ASSIGN(const std::string id, args.required<std::string>("draftId"));
  const fs::path folder = context.state->persona_dir->get();
  const PersonaScope scope = persona_root_and_id(folder);
  mail::SendSettings settings;
  settings.transport = quitting_with(context);
  TOLVA_TRY_ASSIGN(const mail::MailDraft draft, mail::send_approved_draft(scope.root, folder, scope.id, id, settings));
  close_telegram_offers(folder, draft);
  return mail::draft_json(draft);
}

}  // namespace

void bind_mail_commands(CommandTable& table) {
  table.bind({"tolva_mail_get_account", Runs::main, true, "", get_account_command});
  table.bind({"tolva_mail_save_account", Runs::main, true, "", save_account_command});
  table.bind({"tolva_mail_inbox", Runs::task, true, "mail inbox task failed: ", inbox_command});
  table.bind({"tolva_mail_list_drafts", Runs::main, true, "", list_drafts_command});
  table.bind({"tolva_mail_create_draft", Runs::main, true, "", create_draft_command});
  table.bind({"tolva_mail_discard_draft", Runs::main, true, "", discard_draft_command});
  table.bind({"tolva_mail_send_draft", Runs::task, true, "mail send task failed: ", send_draft_command});
}

}  // namespace tolva::shell
