// Permission prompts: the one-shot decision channel and the map of open prompts.
#include "app/permission_gate.h"

#include <vector>

#include "common/json_write.h"

namespace tolva::shell {

DecisionSender& DecisionSender::operator=(DecisionSender&& other) noexcept {
  if (this != &other) {
    close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

void DecisionSender::send(bool allow) {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex);
    if (!channel_->value) channel_->value = allow;
  }
  channel_->changed.notify_all();
}

void DecisionSender::close() {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex);
    channel_->sender_gone = true;
  }
  channel_->changed.notify_all();
  channel_.reset();
}

namespace {

// The time-out in milliseconds: whole seconds × 1000 plus the sub-second part's milliseconds.
uint64_t timeout_millis(std::chrono::nanoseconds timeout) {
  if (timeout.count() < 0) return 0;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  const auto rest = timeout - seconds;
  return static_cast<uint64_t>(seconds.count()) * 1000 + static_cast<uint64_t>(rest.count()) / 1'000'000;
}

// Removes the id's entry (dropping its sender) when the prompt ends by any path.
class PendingPermGuard {
 public:
  PendingPermGuard(PendingPermissions& pending, std::string id) : pending_(pending), id_(std::move(id)) {}
  ~PendingPermGuard() { remove(); }
  PendingPermGuard(const PendingPermGuard&) = delete;
  PendingPermGuard& operator=(const PendingPermGuard&) = delete;

  void remove() {
    std::optional<DecisionSender> dropped;
    std::lock_guard lock(pending_.mutex);
    auto it = pending_.senders.find(id_);
    if (it != pending_.senders.end()) {
      dropped.emplace(std::move(it->second));
      pending_.senders.erase(it);
    }
  }

 private:
  PendingPermissions& pending_;
  std::string id_;
};

}  // namespace

nlohmann::ordered_json permission_request_event(const providers::PermissionPrompt& prompt, const std::string& id,
                                                std::chrono::nanoseconds timeout) {
  nlohmann::json event;  // sorted keys
  event["t"] = "permission_request";
  event["id"] = id;
  event["tool"] = prompt.tool;
  event["kind"] = prompt.kind;
  event["call_id"] = prompt.call_id;
  event["server"] = jsonio::value_or_null(prompt.server);
  event["title"] = prompt.title;
  event["input"] = prompt.input;
  event["input_truncated"] = prompt.input_truncated;
  event["input_missing"] = prompt.input_missing;
  event["input_bytes"] = prompt.input_bytes;
  event["timeout_ms"] = timeout_millis(timeout);
  return nlohmann::ordered_json(event);
}

PermissionDecision await_permission_decision(PendingPermissions& pending, const providers::PermissionPrompt& prompt,
                                             const std::string& id, std::chrono::nanoseconds timeout,
                                             const PermissionEmit& emit, std::stop_token withdrawn) {
  if (withdrawn.stop_requested()) return {false, "disconnected"};
  auto channel = std::make_shared<DecisionChannel>();
  {
    std::lock_guard lock(pending.mutex);
    if (pending.senders.count(id) != 0) return {false, "collision"};
    pending.senders.emplace(id, DecisionSender(channel));
  }
  PendingPermGuard guard(pending, id);
  // Runs on the thread that ends the turn (or here, when it ended meanwhile): dropping the
  // entry's sender wakes the wait as "disconnected".
  std::stop_callback on_withdrawn(withdrawn, [&guard] { guard.remove(); });
  if (emit) emit(permission_request_event(prompt, id, timeout));

  PermissionDecision decision;
  {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(channel->mutex);
    channel->changed.wait_until(lock, deadline, [&] { return channel->value.has_value() || channel->sender_gone; });
    if (channel->value) {
      decision = *channel->value ? PermissionDecision{true, "allowed"} : PermissionDecision{false, "denied"};
    } else if (channel->sender_gone) {
      decision = {false, "disconnected"};
    } else {
      decision = {false, "timeout"};
    }
  }
  guard.remove();

  nlohmann::json result;
  result["t"] = "permission_result";
  result["id"] = id;
  result["allowed"] = decision.allowed;
  result["reason"] = std::string(decision.reason);
  if (emit) emit(nlohmann::ordered_json(result));
  return decision;
}

bool resolve_permission_reply_map(PendingPermissions& pending, const std::string& id, bool allow) {
  std::optional<DecisionSender> sender;
  {
    std::lock_guard lock(pending.mutex);
    auto it = pending.senders.find(id);
    if (it == pending.senders.end()) return false;
    sender.emplace(std::move(it->second));
    pending.senders.erase(it);
  }
  sender->send(allow);
  return true;
}

void deny_all_pending_permissions(PendingPermissions& pending) {
  std::map<std::string, DecisionSender> drained;
  {
    std::lock_guard lock(pending.mutex);
    drained.swap(pending.senders);
  }
  for (auto& [id, sender] : drained) sender.send(false);
}

Status permission_reply(PendingPermissions& pending, const std::string& id, bool allow) {
  if (!resolve_permission_reply_map(pending, id, allow)) return fail(std::string(kPermissionNotFound));
  return ok();
}

}  // namespace tolva::shell
