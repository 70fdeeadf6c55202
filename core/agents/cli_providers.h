// The four one-process-per-turn agent providers: Claude Code CLI (`claude`), Codex CLI
// (`codex`), Antigravity CLI (`agy`) and Devin CLI (`devin`). Each complete_stream locates the
// program, builds its prompt and arguments, and runs one fresh agent process through
// run_cli_streaming, raising activity events and parsing the answer from its output. Only the
// Claude provider asks the user before a tool runs, through a per-turn permission bridge.
// A provider may serve several callers at once; turns share only the provider's slots.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agents/agent_provider.h"
#include "agents/slots.h"
#include "agents/turn_limits.h"
#include "common/find_binary.h"
#include "providers/model_provider.h"
#include "providers/observed_model.h"

namespace tolva::agents {

namespace fs = std::filesystem;

using ProgramLocator = std::function<std::optional<fs::path>(std::string_view name)>;

struct CliOptions {
  // Where the agent program is looked up; find_binary's standard search when empty.
  ProgramLocator locate;
  RunLimits limits;
  // The longest a permission request waits for the user before it is denied.
  std::chrono::milliseconds permission_deadline{110000};
};

class ClaudeCliProvider final : public AgentProvider {
 public:
  explicit ClaudeCliProvider(std::optional<std::string> model, CliOptions options = {});
  // Shares the given observed-model and activity slots (a warm provider's, when it falls back to
  // a fresh process per turn); the permission slot is its own, empty.
  ClaudeCliProvider(std::optional<std::string> model, providers::SharedObservedModel observed,
                    SharedActivity activity, CliOptions options);

  bool supports_permission_prompts() const override { return true; }
  void set_permission_handler(providers::PermissionHandler handler) const override;
  Result<std::string> complete_stream(std::string_view system, std::string_view user,
                                      const providers::DeltaCallback& on_delta) const override;

 private:
  std::optional<std::string> model_;
  CliOptions options_;
  SharedPermission permission_;
};

class CodexCliProvider final : public AgentProvider {
 public:
  explicit CodexCliProvider(std::optional<std::string> model, CliOptions options = {});
  // Shares the given observed-model and activity slots.
  CodexCliProvider(std::optional<std::string> model, providers::SharedObservedModel observed,
                   SharedActivity activity, CliOptions options);

  Result<std::string> complete_stream(std::string_view system, std::string_view user,
                                      const providers::DeltaCallback& on_delta) const override;

 private:
  std::optional<std::string> model_;
  CliOptions options_;
};

class AgyCliProvider final : public AgentProvider {
 public:
  explicit AgyCliProvider(std::optional<std::string> model, CliOptions options = {});

  Result<std::string> complete_stream(std::string_view system, std::string_view user,
                                      const providers::DeltaCallback& on_delta) const override;

 private:
  std::optional<std::string> model_;
  CliOptions options_;
};

class DevinCliProvider final : public providers::ModelProvider {
 public:
  explicit DevinCliProvider(CliOptions options = {});

  Result<std::string> complete(std::string_view system, std::string_view user) const override;
  bool is_echo() const override { return false; }
  Result<std::string> complete_stream(std::string_view system, std::string_view user,
                                      const providers::DeltaCallback& on_delta) const override;

 private:
  CliOptions options_;
};

}  // namespace tolva::agents
