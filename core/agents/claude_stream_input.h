// The model provider that runs the Claude Code CLI with stream-json input: the turn is written to
// the agent's standard input as one stream-json user message, which is then closed; the output is
// read as for the one-shot Claude provider (activity first, then the answer parser). It starts no
// permission bridge, so it never asks the user. Turns may run at once; they share only the slots.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/agent_provider.h"
#include "agents/slots.h"
#include "agents/turn_limits.h"
#include "providers/model_provider.h"
#include "providers/observed_model.h"

namespace tolva::agents {

namespace fs = std::filesystem;

class ClaudeStreamInputAdapter final : public AgentProvider {
 public:
  ClaudeStreamInputAdapter(fs::path program, std::optional<std::string> model,
                           RunLimits limits = {});

  Result<std::string> complete_stream(std::string_view system, std::string_view user,
                                      const providers::DeltaCallback& on_delta) const override;

  // The Claude arguments without a bridge, then "--input-format" "stream-json".
  Result<std::vector<std::string>> build_duplex_args() const;

 private:
  fs::path program_;
  std::optional<std::string> model_;
  RunLimits limits_;
};

// {"message":{"content":[{"text":prompt,"type":"text"}],"role":"user"},"type":"user"}.
nlohmann::json stream_input_message(std::string_view prompt);
// The same as one line of compact JSON, without the trailing "\n".
std::string format_stream_input(std::string_view prompt);

}  // namespace tolva::agents
