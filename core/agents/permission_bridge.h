// The permission bridge of one Claude turn: a tiny HTTP endpoint on 127.0.0.1 that the agent's
// permission hook posts each tool call to. It checks the per-turn token, turns the call into a
// PermissionPrompt, asks the permission handler and answers allow or deny in the hook's format.
// One worker thread takes requests as they arrive and puts them to the handler one at a time;
// the handler is called on a helper thread so that its wait can be bounded. Destroying the
// bridge stops the worker.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "agents/agent_args.h"
#include "agents/turn_limits.h"
#include "common/result.h"
#include "providers/model_provider.h"

namespace tolva::agents {

struct BridgeOptions {
  // How long one request may wait for the handler, counted from its arrival; afterwards the
  // answer is deny. Below the hook's own 120 s so the agent always gets an answer.
  std::chrono::milliseconds handler_deadline{110000};
  // Paused while a request is open, so waiting for the user is not idle time.
  std::shared_ptr<IdleGate> gate;
};

// The exact response bodies.
inline constexpr std::string_view kAllowBody =
    R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow"}})";
inline constexpr std::string_view kDenyBody =
    "{\"hookSpecificOutput\":{\"hookEventName\":\"PreToolUse\",\"permissionDecision\":\"deny\","
    "\"permissionDecisionReason\":\"Отклонено пользователем в TOLVA\"}}";

class ClaudePermissionBridge {
 public:
  static Result<std::unique_ptr<ClaudePermissionBridge>> start(providers::PermissionHandler handler,
                                                              BridgeOptions options = {});
  ~ClaudePermissionBridge();
  ClaudePermissionBridge(const ClaudePermissionBridge&) = delete;
  ClaudePermissionBridge& operator=(const ClaudePermissionBridge&) = delete;

  const std::string& url() const { return ref_.url; }
  const std::string& token() const { return ref_.token; }
  const BridgeRef& ref() const { return ref_; }
  int port() const { return port_; }

 private:
  struct Worker;
  ClaudePermissionBridge() = default;

  BridgeRef ref_;
  int port_ = 0;
  std::shared_ptr<Worker> worker_;
  std::jthread thread_;
};

}  // namespace tolva::agents
