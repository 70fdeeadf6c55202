// The model provider that drives the Codex CLI in app-server mode (`codex app-server`) one turn
// per process: initialize, initialized, thread/start in the working directory (with the model
// when one is set), turn/start with the prompt, then message deltas to the caller and command
// output as thinking until the agent reports the turn completed. The agent's own requests are
// answered at once (approvals declined, anything else "method not found"), so a turn never waits
// on an answer that would not come. The warm daemon speaks the same messages; the message
// builders below are shared with it. Turns may run at once; they share only the slots.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agents/agent_provider.h"
#include "agents/slots.h"
#include "agents/turn_limits.h"
#include "providers/model_provider.h"
#include "providers/observed_model.h"

namespace tolva::agents {

namespace fs = std::filesystem;

class CodexAppServerAdapter final : public AgentProvider {
 public:
  CodexAppServerAdapter(fs::path program, std::optional<std::string> model, fs::path cwd,
                        RunLimits limits = {});

  Result<std::string> complete_stream(std::string_view system, std::string_view user,
                                      const providers::DeltaCallback& on_delta) const override;

 private:
  fs::path program_;
  std::optional<std::string> model_;
  fs::path cwd_;
  RunLimits limits_;
};

// The client's messages, as written (compact, keys ascending).
nlohmann::json codex_initialize_request();
nlohmann::json codex_initialized_notification();
// "model" is present only when a model is given; it is sent as given.
nlohmann::json codex_thread_start_request(const fs::path& cwd, const std::optional<std::string>& model);
nlohmann::json codex_turn_start_request(uint64_t id, std::string_view prompt, std::string_view thread_id);
// "result"."thread"."id", or "default".
std::string codex_thread_id(const nlohmann::json& response);
// "Codex app-server: {message}" for a message with a non-null "error" member.
std::optional<std::string> codex_reported_error(const nlohmann::json& message);
// The failure an "error" or "turn/failed" notification reports: "Codex app-server: {message}",
// message being the text at "params"."error"."message", else at "params"."message", else
// "ошибка Codex app-server". None for an error the agent says it retries ("willRetry" true).
std::optional<std::string> codex_failure_notice(const nlohmann::json& message);
// The first text among "result"."model", "result"."thread"."model", "params"."model".
std::optional<std::string_view> codex_reported_model(const nlohmann::json& message);

}  // namespace tolva::agents
