// Bindings of the link commands over the mailbox and the bridge sync.
#include "app/link_commands.h"

#include "agent_link/bridge_sync.h"
#include "agent_link/mailbox.h"
#include "app/identity_file.h"
#include "app/shell_state.h"
#include "common/clock.h"

namespace tolva::shell {

namespace {

using agent_link::A2aBox;
using agent_link::A2aEnvelope;

CommandResult send_command(CommandContext& context, const CommandArgs& args) {
  auto to = args.required<std::string>("to");
  if (!to) return fail(to.error());
  auto kind = args.required<std::string>("kind");
  if (!kind) return fail(kind.error());
  auto summary = args.required<std::string>("summary");
  if (!summary) return fail(summary.error());
  auto body = args.required<nlohmann::json>("body");
  if (!body) return fail(body.error());

  const fs::path folder = context.state->persona_dir->get();
  const std::string sender = read_identity(folder).name;
  TOLVA_TRY_ASSIGN(const A2aBox box, A2aBox::open(folder, true));
  TOLVA_TRY_ASSIGN(const A2aEnvelope envelope, A2aEnvelope::create(sender, *to, *kind, *summary, std::move(*body)));
  TOLVA_TRY(box.send_outbox(envelope));
  return nlohmann::ordered_json(envelope.id);
}

CommandResult poll_command(CommandContext& context, const CommandArgs&) {
  TOLVA_TRY_ASSIGN(const A2aBox box, A2aBox::open(context.state->persona_dir->get(), false));
  TOLVA_TRY_ASSIGN(const std::vector<A2aEnvelope> unread, box.poll_unread());
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const A2aEnvelope& envelope : unread) out.push_back(agent_link::envelope_json(envelope));
  return out;
}

CommandResult ack_command(CommandContext& context, const CommandArgs& args) {
  auto id = args.required<std::string>("id");
  if (!id) return fail(id.error());
  TOLVA_TRY_ASSIGN(const A2aBox box, A2aBox::open(context.state->persona_dir->get(), false));
  TOLVA_TRY(box.ack(*id));
  return nlohmann::ordered_json(nullptr);
}

CommandResult sync_command(CommandContext& context, const CommandArgs&) {
  // The quit ends the sync at the hub exchange under way, as it ends the background one: a slow
  // hub would otherwise hold the program's end for every acknowledgement and delivery to come.
  TOLVA_TRY_ASSIGN(auto report, agent_link::A2aBridge::sync_persona_dir(
                                    context.state->persona_dir->get(), agent_link::WhenBusy::wait, system_clock(),
                                    context.quit));
  if (!report) return nlohmann::ordered_json(nullptr);
  return agent_link::sync_report_json(*report);
}

}  // namespace

void bind_link_commands(CommandTable& table) {
  table.bind({"tolva_a2a_send", Runs::main, true, "", send_command});
  table.bind({"tolva_a2a_poll", Runs::main, true, "", poll_command});
  table.bind({"tolva_a2a_ack", Runs::main, true, "", ack_command});
  // The sync waits on the hub; as a task it holds a pool thread, not the command thread.
  table.bind({"tolva_a2a_sync", Runs::task, true, "a2a sync task failed: ", sync_command});
}

}  // namespace tolva::shell
