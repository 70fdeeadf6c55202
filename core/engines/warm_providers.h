// The warm provider pool's front door: provider_for gives the provider of one engine name (a
// WarmModelProvider kept warm in the pool for the Claude and Codex agents, otherwise what provider
// resolution gives), and resilient_provider_for wraps a persona's whole fallback chain of such
// providers in a ResilientModelProvider. Neither starts a process: a warm daemon is started by
// its provider's first turn. Every turn of these providers, agent or HTTP model, ends when the
// pool shuts down (the pool's quit token), unless the options bring a stop token of their own,
// and the chain then hands the turn to no further engine. Safe from any
// thread; the pool is shared by reference.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "engines/resolve_provider.h"
#include "engines/resilient_provider.h"
#include "providers/warm_pool.h"

namespace tolva::engines {

using SharedPool = std::shared_ptr<providers::WarmProviderPool>;

// `root` holds the key store; `persona_dir` names the daemons ("{persona_dir}::{engine}");
// `persona` is the name used in key store accounts. With TOLVA_WARM_DAEMON set to "0" this is
// resolve_provider unchanged.
Result<ResolvedProvider> provider_for(const SharedPool& pool, const fs::path& root, const fs::path& persona_dir,
                                      std::string_view persona, std::optional<std::string_view> engine_override,
                                      const EngineOptions& options = {});
// The same within a decision that has already read some of the keys.
Result<ResolvedProvider> provider_for(const SharedPool& pool, providers::KeyLookup& keys, const fs::path& persona_dir,
                                      std::optional<std::string_view> engine_override,
                                      const EngineOptions& options = {});

// The token the pool's providers end their turns at: `given` when it can be asked, else the pool's
// quit token.
std::stop_token turn_stop(const SharedPool& pool, const std::stop_token& given);

struct ResilientChoice {
  std::unique_ptr<ResilientModelProvider> provider;
  std::string primary;  // the chain's first engine name
};

// Never fails: chain entries that do not resolve are left out, and a chain left empty answers
// from memory alone.
ResilientChoice resilient_provider_for(const SharedPool& pool, const fs::path& root, const fs::path& persona_dir,
                                       std::string_view persona, std::optional<std::string_view> engine_override,
                                       const EngineOptions& options = {});

}  // namespace tolva::engines
