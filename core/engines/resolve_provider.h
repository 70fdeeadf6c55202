// Provider resolution: turns one engine name ("openai", "openai:gpt-4o", "claude", "memory")
// into a working model provider with a ProviderMeta record, gathering its key, endpoint and model
// from the key store, the environment and built-in defaults. A pure factory: it starts no process
// and makes no request; agent programs are only located on disk. It lives above both the
// provider and the agent libraries because it builds providers of both. Stateless; safe from any
// thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agents/turn_limits.h"
#include "common/find_binary.h"
#include "common/result.h"
#include "providers/engine_names.h"
#include "providers/model_provider.h"
#include "providers/provider_keys.h"

namespace tolva::engines {

namespace fs = std::filesystem;

struct ProviderMeta {
  std::string id;     // the engine name, unless the dispatch gives another value
  std::string label;  // e.g. "OpenAI API (gpt-4o)"
  std::string kind;   // "echo", "local-memory", "http", "acp", "claude-stream",
                      // "claude-stream-duplex" or "codex-app-server"

  bool operator==(const ProviderMeta&) const = default;
};

struct ResolvedProvider {
  providers::ProviderPtr provider;
  ProviderMeta meta;
};

// How the providers that resolution and the warm pool build find and run their agents.
struct EngineOptions {
  // Where agent programs are looked up; find_binary's standard search when none.
  std::optional<BinarySearch> search;
  agents::RunLimits limits;
};

// The engine name: the override trimmed when it is not blank, else "{persona}/model-name", else
// "echo". A failed key store read is "имя модели в носителе повреждено: {error}".
Result<std::string> choose_engine_name(providers::KeyLookup& keys, std::optional<std::string_view> engine_override);

// The record of an agent engine name (the Claude, Codex, Antigravity, Gemini and Devin routes):
// the label and kind that resolution and the warm pool both give it.
ProviderMeta agent_meta(const std::string& name, const providers::EngineName& parsed);

// `root` is the workspace root: the key store's root and the working directory of the ACP and
// Codex app-server agents. `persona` is the name used in key store accounts. The error tells the
// user which key to enter, or which agent program is missing.
Result<ResolvedProvider> resolve_provider(const fs::path& root, std::string_view persona,
                                          std::optional<std::string_view> engine_override,
                                          const EngineOptions& options = {});
// The same within a decision that has already read some of the keys (`keys` holds the root and
// the persona).
Result<ResolvedProvider> resolve_provider(providers::KeyLookup& keys, std::optional<std::string_view> engine_override,
                                          const EngineOptions& options = {});

}  // namespace tolva::engines
