// The mail tools: the account's status, the inbox and one message read over IMAP, and a draft
// that waits for the owner's approval; nothing here sends mail.
#include <algorithm>

#include "common/json_write.h"
#include "mail/account.h"
#include "mail/drafts.h"
#include "mail/inbox.h"
#include "mail/read_message.h"
#include "server/tool_calls.h"
#include "server/tools.h"

namespace tolva::office_tools {

using nlohmann::json;

namespace {

// Sent as "note" in each successful draft reply, next to the "pending_approval" status.
constexpr const char* kDraftNote =
    "Черновик сохранён и НЕ отправлен. Письмо уйдёт только после явного подтверждения владельцем в окне TOLVA.";

}  // namespace

ToolResult mail_status_tool(const ToolContext& ctx, const json&) {
  TOLVA_TRY_ASSIGN(const mail::MailStatusInfo status, mail::mail_status(ctx.root, ctx.persona_dir, ctx.persona));
  return jsonio::write_pretty(mail::status_json(status));
}

ToolResult mail_list_inbox_tool(const ToolContext& ctx, const json& args) {
  // Out-of-range counts are pulled to the nearest bound: 0 becomes 1, and a number above
  // mail::kInboxMaxLimit becomes that maximum. No count gives kInboxDefaultLimit.
  const uint64_t limit = std::clamp<uint64_t>(count_arg(args, "limit").value_or(kInboxDefaultLimit), 1, mail::kInboxMaxLimit);
  TOLVA_TRY_ASSIGN(const std::vector<mail::MailSummary> summaries,
                   mail::list_inbox(ctx.root, ctx.persona_dir, ctx.persona, limit));
  return jsonio::write_pretty(mail::summaries_json(summaries));
}

ToolResult mail_read_message_tool(const ToolContext& ctx, const json& args) {
  const std::optional<uint64_t> uid = count_arg(args, "uid");
  // Unlike the inbox limit, a uid has no sensible default, so the call ends here before the
  // mailbox is contacted.
  if (!uid) return fail("требуется числовой uid письма");
  // The expression below saves attachments unless the value is the boolean false: absent, null or
  // the string "no" all give true. Testing is_boolean first also keeps get<bool> from throwing on
  // another type.
  const json save = arg(args, "save_attachments");
  TOLVA_TRY_ASSIGN(const mail::MailMessage message,
                   mail::read_message(ctx.root, ctx.persona_dir, ctx.persona, *uid, !save.is_boolean() || save.get<bool>()));
  return jsonio::write_pretty(mail::message_json(message));
}

ToolResult mail_create_draft_tool(const ToolContext& ctx, const json& args) {
  // Decoding comes first, so malformed fields get their own error prefix and no draft is created
  // from them.
  auto input = mail::read_draft_input(args);
  if (!input) return fail("некорректные поля черновика: " + input.error());
  TOLVA_TRY_ASSIGN(const mail::MailDraft draft, mail::create_draft(ctx.persona_dir, *input));
  json out = json::object();
  out["draft"] = json(mail::draft_json(draft));
  out["note"] = kDraftNote;
  out["ok"] = true;
  out["status"] = "pending_approval";
  return jsonio::write_compact(out);
}

}  // namespace tolva::office_tools
