// Bindings of the cloud gateway commands.
#include "app/cloud_commands.h"

#include "app/bug_report.h"
#include "app/server_quota.h"
#include "app/shell_state.h"

namespace tolva::shell {

namespace {

CommandResult server_quota_command(CommandContext& context, const CommandArgs&) {
  // The persona folder is read once here, so a switch of persona during the request does not
  // change whose key is used. `context.quit` is the token the dispatcher took when the call
  // arrived, so quitting ends the wait.
  TOLVA_TRY_ASSIGN(const ServerQuotaResult result,
                   server_quota_status(context.state->persona_dir->get(), system_clock(), context.quit));
  return quota_result_json(result);
}

CommandResult bug_report_preview_command(CommandContext& context, const CommandArgs& args) {
  auto category = args.required<std::string>("issueCategory");
  if (!category) return fail(category.error());
  auto status = args.optional<uint16_t>("gatewayHttpStatus");
  // The outer result fails on a bad argument, while the inner optional is empty when the key was
  // left out. That is why `*status` is handed on as an optional.
  if (!status) return fail(status.error());
  auto request_id = args.optional<std::string>("gatewayRequestId");
  if (!request_id) return fail(request_id.error());
  const BinarySearch programs = context.programs ? *context.programs : BinarySearch::standard();
  TOLVA_TRY_ASSIGN(const BugReportPreview preview, bug_report_preview(context.state->persona_dir->get(), *category,
                                                                      *status, std::move(*request_id), programs));
  return preview_json(preview);
}

CommandResult bug_report_send_command(CommandContext& context, const CommandArgs& args) {
  auto text = args.required<std::string>("payloadJson");
  if (!text) return fail(text.error());
  auto expected = args.required<std::string>("expectedSha256");
  if (!expected) return fail(expected.error());
  auto consent = args.required<bool>("consentAccepted");
  if (!consent) return fail(consent.error());
  // An answer from this command does not mean the report was accepted: refusals and failed uploads
  // arrive inside the result, with its `ok` false.
  TOLVA_TRY_ASSIGN(const BugReportSendResult result,
                   bug_report_send(context.state->persona_dir->get(), *text, *expected, *consent, context.quit));
  return send_result_json(result);
}

}  // namespace

void bind_cloud_commands(CommandTable& table) {
  // The dispatcher puts this prefix before an exception's text or a stopped pool's refusal. An
  // error the handler returns reaches the window without it.
  table.bind({"tolva_server_quota_status", Runs::task, true, "ошибка запроса серверной квоты: ", server_quota_command});
  table.bind({"tolva_bug_report_preview", Runs::task, true, "ошибка формирования предпросмотра: ",
              bug_report_preview_command});
  table.bind({"tolva_bug_report_send", Runs::task, true, "ошибка отправки баг-репорта: ", bug_report_send_command});
}

}  // namespace tolva::shell
