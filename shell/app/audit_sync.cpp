// The audit's meeting point and its command.
#include "app/audit_sync.h"

#include <cstdlib>

#include "app/shell_state.h"

namespace tolva::shell {

void AuditSync::store(uint64_t seq, std::string payload) {
  {
    std::lock_guard lock(mutex_);
    payloads_[seq] = std::move(payload);
  }
  // The inner scope has already released the lock here, so a woken waiter can take it at once.
  // Every waiter is woken because each waits for its own number, and a single wake-up could reach
  // the wrong one.
  stored_.notify_all();
}

std::optional<std::string> AuditSync::take(uint64_t seq, std::chrono::steady_clock::time_point deadline,
                                           std::stop_token stop) {
  std::unique_lock lock(mutex_);
  stored_.wait_until(lock, stop, deadline, [&] { return payloads_.contains(seq); });
  // The wait also ends at the deadline or on a stop request, so the entry is looked up again under
  // the lock. An answer that came in before the call is found without waiting.
  auto found = payloads_.find(seq);
  if (found == payloads_.end()) return std::nullopt;
  std::string payload = std::move(found->second);
  payloads_.erase(found);
  return payload;
}

namespace {

CommandResult audit_step_command(CommandContext& context, const CommandArgs& args) {
  TOLVA_TRY_ASSIGN(const uint64_t seq, args.required<uint64_t>("seq"));
  TOLVA_TRY_ASSIGN(std::string payload, args.required<std::string>("payload"));
  // Both arguments are read before this test, so a malformed call fails even when no audit is
  // running.
  if (std::getenv("TOLVA_WKWEBVIEW_AUDIT_SPEC") != nullptr) context.state->audit_steps->store(seq, std::move(payload));
  return nlohmann::ordered_json(nullptr);
}

}  // namespace

void bind_audit_step_command(CommandTable& table) {
  table.bind({"tolva_wkwebview_audit_step", Runs::main, true, "", audit_step_command});
}

}  // namespace tolva::shell
