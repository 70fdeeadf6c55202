// Warm providers for the Claude and Codex engines, and the resilient provider over a persona's chain.
#include "engines/warm_providers.h"

#include "agents/warm_daemon.h"
#include "providers/fallback_chain.h"
#include "providers/memory_only_model.h"

namespace tolva::engines {

namespace {

using providers::EngineRoute;

// The agent kept warm for an engine name; every other name is resolved as usual.
std::optional<agents::WarmKind> warm_agent(EngineRoute route) {
  switch (route) {
    case EngineRoute::kClaudeCli:
    case EngineRoute::kClaudeDuplex:
      return agents::WarmKind::Claude;
    case EngineRoute::kCodexCli:
    case EngineRoute::kCodexAppServer:
      return agents::WarmKind::Codex;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::stop_token turn_stop(const SharedPool& pool, const std::stop_token& given) {
  return given.stop_possible() ? given : pool->quit_token();
}

Result<ResolvedProvider> provider_for(const SharedPool& pool, providers::KeyLookup& keys, const fs::path& persona_dir,
                                      std::optional<std::string_view> engine_override, const EngineOptions& given) {
  // Every turn of the pool's providers (agents, warm or not, and HTTP models) ends when the
  // program quits.
  EngineOptions options = given;
  options.limits.stop = turn_stop(pool, given.limits.stop);
  if (!providers::warm_daemon_enabled()) return resolve_provider(keys, engine_override, options);
  TOLVA_TRY_ASSIGN(const std::string engine, choose_engine_name(keys, engine_override));
  const providers::EngineName parsed = providers::parse_engine_name(engine);
  const std::optional<agents::WarmKind> agent = warm_agent(parsed.route());
  if (!agent) return resolve_provider(keys, engine, options);

  agents::WarmOptions warm;
  if (options.search) {
    warm.locate = [search = *options.search](std::string_view program) { return find_binary(program, search); };
  }
  warm.limits = options.limits;
  auto provider = std::make_unique<agents::WarmModelProvider>(keys.root(), persona_dir, engine, parsed.written_model(),
                                                              pool, *agent, std::move(warm));
  return ResolvedProvider{std::move(provider), agent_meta(engine, parsed)};
}

Result<ResolvedProvider> provider_for(const SharedPool& pool, const fs::path& root, const fs::path& persona_dir,
                                      std::string_view persona, std::optional<std::string_view> engine_override,
                                      const EngineOptions& options) {
  providers::KeyLookup keys(root, std::string(persona));
  return provider_for(pool, keys, persona_dir, engine_override, options);
}

ResilientChoice resilient_provider_for(const SharedPool& pool, const fs::path& root, const fs::path& persona_dir,
                                       std::string_view persona, std::optional<std::string_view> engine_override,
                                       const EngineOptions& options) {
  // One lookup for the whole chain: each key slot is read once however many engines use it.
  providers::KeyLookup keys(root, std::string(persona));
  const std::vector<std::string> chain = providers::build_fallback_chain(keys, engine_override, options.search);
  std::string primary = chain.empty() ? "memory" : chain.front();
  std::vector<NamedProvider> list;
  for (const std::string& name : chain) {
    auto resolved = provider_for(pool, keys, persona_dir, name, options);
    if (resolved) list.emplace_back(name, std::move(resolved->provider));
  }
  if (list.empty()) list.emplace_back("memory", std::make_unique<providers::MemoryOnlyModel>());
  return ResilientChoice{std::make_unique<ResilientModelProvider>(std::move(list), primary, nullptr, nullptr, nullptr,
                                                                 turn_stop(pool, options.limits.stop)),
                         primary};
}

}  // namespace tolva::engines
