// The permission gate: a running turn asks the user through the page whether a tool may run
// and blocks until the answer, a time-out or a cancellation. Open prompts live in a map from
// request id to the sending end of a one-shot channel; the decision travels through the
// channel, never through the map, and the map's lock is held for one map operation only.
// await_permission_decision blocks its thread (a turn's worker, never the window's thread);
// the other operations may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "providers/model_provider.h"

namespace tolva::shell {

// One bool, sent at most once; the receiver also learns when the sender went away unsent.
struct DecisionChannel {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<bool> value;
  bool sender_gone = false;
};

// The sending end. Dropping it without a value tells the receiver "disconnected".
class DecisionSender {
 public:
  explicit DecisionSender(std::shared_ptr<DecisionChannel> channel) : channel_(std::move(channel)) {}
  DecisionSender(DecisionSender&&) noexcept = default;
  DecisionSender& operator=(DecisionSender&&) noexcept;
  DecisionSender(const DecisionSender&) = delete;
  DecisionSender& operator=(const DecisionSender&) = delete;
  ~DecisionSender() { close(); }

  // Keeps the first value sent; later ones are ignored.
  void send(bool allow);

 private:
  void close();
  std::shared_ptr<DecisionChannel> channel_;
};

struct PendingPermissions {
  std::mutex mutex;
  std::map<std::string, DecisionSender> senders;
};

struct PermissionDecision {
  bool allowed = false;
  std::string_view reason;  // "allowed", "denied", "timeout", "disconnected" or "collision"
};

using PermissionEmit = std::function<void(const nlohmann::ordered_json& event)>;

inline constexpr std::chrono::seconds kPermissionTimeout{30};
inline constexpr std::string_view kPermissionNotFound = "запрос разрешения не найден или истёк";

// Opens the prompt `id`, emits "permission_request", waits up to `timeout` for the decision,
// emits "permission_result" and returns it. An id already open gives (false, "collision") at
// once, without events, and leaves the open prompt alone. A stop on `withdrawn` (the asking turn
// has ended) removes the open prompt at once, so a later reply finds nothing, and ends the wait
// with (false, "disconnected"); asked after that stop, no prompt is opened and no event sent.
PermissionDecision await_permission_decision(PendingPermissions& pending, const providers::PermissionPrompt& prompt,
                                             const std::string& id, std::chrono::nanoseconds timeout,
                                             const PermissionEmit& emit, std::stop_token withdrawn = {});

// The "permission_request" event of a prompt (keys in alphabetical order).
nlohmann::ordered_json permission_request_event(const providers::PermissionPrompt& prompt, const std::string& id,
                                                std::chrono::nanoseconds timeout);

// Answers the open prompt `id`; false when there is none.
bool resolve_permission_reply_map(PendingPermissions& pending, const std::string& id, bool allow);

// Answers every open prompt with a refusal and empties the map.
void deny_all_pending_permissions(PendingPermissions& pending);

// The body of tolva_permission_reply.
Status permission_reply(PendingPermissions& pending, const std::string& id, bool allow);

}  // namespace tolva::shell
