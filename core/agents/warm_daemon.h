// Agents kept warm between turns: one Claude Code CLI with stream-json input, or one Codex
// app-server, per daemon key "{persona directory}::{engine}", living in the warm provider pool.
// WarmModelProvider finds its key's slot, starts the daemon when the slot is empty, feeds it the
// turn, streams the answer back and decides whether the daemon is still usable. A daemon that
// breaks is dropped; the turn is then tried once more on a fresh daemon, or answered by the
// one-process-per-turn provider of the same agent, unless some of the answer was already shown
// or a tool call was already under way (running it a second time could repeat what it did).
//
// Every wait on a daemon is bounded by the idle and overall limits; an expired wait breaks the
// daemon. Quitting kills a daemon while its turn runs; such a turn ends with an error and starts
// nothing new. An eviction lets the running turn finish on its daemon, which goes with the turn.
// Turns of one key run one after another, turns of different keys in parallel; complete_stream
// runs on the caller's thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agents/cli_providers.h"
#include "agents/agent_provider.h"
#include "agents/slots.h"
#include "agents/turn_limits.h"
#include "providers/model_provider.h"
#include "providers/observed_model.h"
#include "providers/warm_pool.h"

namespace tolva::agents {

namespace fs = std::filesystem;

enum class WarmKind { Claude, Codex };

struct WarmOptions {
  // Where `claude` and `codex` are looked up; find_binary's standard search when empty. The
  // cold fallback uses the same search.
  ProgramLocator locate;
  // idle: the longest wait for a line, in the handshake and in a turn; total: one turn.
  RunLimits limits;
};

class WarmModelProvider final : public AgentProvider {
 public:
  WarmModelProvider(fs::path root_dir, fs::path persona_dir, std::string engine,
                    std::optional<std::string> model,
                    std::shared_ptr<providers::WarmProviderPool> pool, WarmKind kind,
                    WarmOptions options = {});

  Result<std::string> complete_stream(std::string_view system, std::string_view user,
                                      const providers::DeltaCallback& on_delta) const override;

  const std::string& engine() const { return engine_; }
  WarmKind kind() const { return kind_; }

 private:
  Result<std::unique_ptr<providers::DaemonProcess>> spawn_daemon(
      const std::shared_ptr<providers::DaemonKillSwitch>& kill_switch) const;
  Result<std::string> fallback_complete_stream(std::string_view system, std::string_view user,
                                               const providers::DeltaCallback& on_delta) const;

  fs::path root_dir_;
  fs::path persona_dir_;
  std::string engine_;
  std::optional<std::string> model_;
  std::shared_ptr<providers::WarmProviderPool> pool_;
  WarmKind kind_;
  WarmOptions options_;
};

}  // namespace tolva::agents
