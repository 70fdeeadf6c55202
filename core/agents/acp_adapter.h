// The model provider for coding agents that speak the Agent Client Protocol (Gemini CLI with
// "--acp", Devin CLI with "acp"): every turn starts a fresh agent through the interactive runner
// and holds one short conversation (initialize, session/new, session/prompt), streaming message
// chunks to the caller, raising tool calls and thinking as activity, and answering the agent's
// permission requests through the installed permission handler. A request is put to the user only
// when it belongs to this turn's session, names a tool call not seen before and carries a
// readable input; the reply never picks an option that grants more than this one call.
// The adapter may serve several turns at once; they share only its slots.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/agent_env.h"
#include "agents/agent_provider.h"
#include "agents/slots.h"
#include "agents/turn_limits.h"
#include "providers/model_provider.h"
#include "providers/observed_model.h"

namespace tolva::agents {

namespace fs = std::filesystem;

struct AcpOptions {
  // Whose environment allow-list the agent is started with.
  AgentKind agent = AgentKind::Other;
  RunLimits limits;
};

class AcpAdapter final : public AgentProvider {
 public:
  AcpAdapter(fs::path program, std::vector<std::string> args, fs::path cwd,
             AcpOptions options = {});

  bool supports_permission_prompts() const override { return true; }
  void set_permission_handler(providers::PermissionHandler handler) const override;
  Result<std::string> complete_stream(std::string_view system, std::string_view user,
                                      const providers::DeltaCallback& on_delta) const override;

 private:
  fs::path program_;
  std::vector<std::string> args_;
  fs::path cwd_;
  AcpOptions options_;
  SharedPermission permission_;
};

// The first option of `wanted_kind` whose id grants no standing permission ("always", for the
// workspace, for the session) and does not contradict the kind; its "optionId" as received.
std::optional<std::string> select_permission_option(const nlohmann::json& options,
                                                    std::string_view wanted_kind);

}  // namespace tolva::agents
