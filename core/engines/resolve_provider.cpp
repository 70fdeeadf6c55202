// The dispatch from engine names to providers, and the key, endpoint and model of each HTTP route.
#include "engines/resolve_provider.h"

#include <array>

#include "agents/acp_adapter.h"
#include "agents/claude_stream_input.h"
#include "agents/cli_providers.h"
#include "agents/codex_app_server.h"
#include "common/unicode.h"
#include "providers/echo_model.h"
#include "providers/http_model.h"
#include "providers/memory_only_model.h"

namespace tolva::engines {

namespace {

using providers::EngineName;
using providers::EngineRoute;
using providers::HttpModel;
using providers::KeyLookup;
namespace key_slot = providers::key_slot;
namespace key_env = providers::key_env;

using Found = std::optional<std::string>;

// A route's key, and whether it came from the key store (rather than from the environment).
struct RouteKey {
  Found value;
  // base_of_its_save reads this to decide whether a stored base may be used with the key.
  bool stored = false;
};

// The first key of the key store, else the first of the environment.
template <class Stored, class Env>
RouteKey route_key(Stored&& stored, Env&& env) {
  // The environment is asked only when the store has nothing. The test is for presence, not
  // content, so an empty string returned by the store still wins.
  if (Found value = stored()) return RouteKey{std::move(value), true};
  return RouteKey{env(), false};
}

// The first source that has a value.
template <class... Sources>
Found first_of(Sources&&... sources) {
  // The fold runs the sources from left to right and stops calling them once found holds a value,
  // so the argument order is the priority and later lookups are not made. Both arms of the
  // conditional are void because a call and an assignment have no common type.
  Found found;
  ((found ? void() : void(found = sources())), ...);
  return found;
}

// The record of each agent route; the label shows the model when the route takes one.
struct AgentRow {
  EngineRoute route;
  std::string_view label;
  std::string_view kind;
  bool shows_model;
};

// agent_meta searches this table by route, so the order of the rows does not matter, but a route
// without a row gets its bare name as label and an empty kind.
constexpr std::array<AgentRow, 8> kAgentRows{{
    {EngineRoute::kClaudeCli, "Claude CLI", "claude-stream", true},
    {EngineRoute::kClaudeDuplex, "Claude stream", "claude-stream-duplex", true},
    {EngineRoute::kCodexCli, "Codex CLI", "codex-app-server", true},
    {EngineRoute::kCodexAppServer, "Codex app-server", "codex-app-server", true},
    {EngineRoute::kAgyCli, "Antigravity CLI", "acp", true},
    {EngineRoute::kGeminiAcp, "Gemini CLI (ACP)", "acp", false},
    {EngineRoute::kDevinCli, "Devin CLI", "acp", false},  // the model part is ignored
    {EngineRoute::kDevinAcp, "Devin CLI (ACP)", "acp", false},
}};

std::string with_model(std::string_view label, const std::optional<std::string>& model) {
  return model ? std::string(label) + " (" + *model + ")" : std::string(label);
}

ResolvedProvider make(providers::ProviderPtr provider, ProviderMeta meta) {
  return ResolvedProvider{std::move(provider), std::move(meta)};
}

// Resolves one engine name. The HTTP routes below share one order of work: the key first, since
// without it the route fails, then the base, whose choice depends on where the key came from, then
// the model and its fallback. The object keeps references to the lookup and the options, so both
// must outlive it.
class Routes {
 public:
  Routes(KeyLookup& keys, const EngineOptions& options) : keys_(keys), options_(options) {}

  Result<ResolvedProvider> resolve(const std::string& name);

 private:
  Found stored(std::string_view account) { return keys_.value(account); }
  Found persona_value(std::string_view leaf) { return keys_.persona_value(leaf); }
  // A variable that is set, blank or not: resolution takes keys as they are given.
  Found env(const char* name) { return keys_.env(name); }
  // A save removes a key before it changes the base stored with it, so a base whose own key is
  // missing was left by a save cut short: a key of another save must not travel to it. A key
  // from the environment belongs to no save and still goes there.
  Found base_of_its_save(Found base, bool own_key_stored, const RouteKey& key) const {
    // Example: the Kavra base is stored, its own key is gone, and the route found the shared
    // access key in the store. The base is dropped and first_of goes on to the next source. Had
    // the key come from the environment, key.stored would be false and the base would be returned.
    if (base && key.stored && !own_key_stored) return Found();
    return base;
  }
  Found stored_base(std::string_view base_account, std::string_view key_account, const RouteKey& key) {
    return base_of_its_save(stored(base_account), keys_.has(key_account), key);
  }
  agents::CliOptions cli() const {
    agents::CliOptions cli;
    // Without a search setting, locate keeps the default of CliOptions. The lambda captures its
    // own copy of the setting because a provider can outlive the options that options_ refers to.
    if (options_.search) {
      cli.locate = [search = *options_.search](std::string_view program) { return find_binary(program, search); };
    }
    cli.limits = options_.limits;
    return cli;
  }
  // An HTTP model's exchange ends, like an agent's turn, when the run's stop token is asked (the
  // program quitting): a server that keeps its stream alive would otherwise hold the quit.
  providers::HttpModelSettings http_settings() const {
    providers::HttpModelSettings settings;
    settings.stop = options_.limits.stop;
    return settings;
  }
  ResolvedProvider http(const std::string& name, std::string label, std::string base, std::string model,
                        std::string key, std::optional<std::string> fallback) const {
    return make(std::make_unique<HttpModel>(std::move(base), std::move(model), std::move(key), std::move(fallback),
                                            http_settings()),
                ProviderMeta{name, std::move(label), "http"});
  }
  // Looks for the program before anything is built, so a missing one is an error of the resolution
  // itself, with the text given in missing. build runs at most once, which is why the callers'
  // lambdas may move meta out.
  Result<ResolvedProvider> agent_or_missing(std::string_view program, std::string_view missing, auto&& build) const {
    auto path = providers::find_agent(program, options_.search);
    if (!path) return fail(std::string(missing));
    return build(*path);
  }

  Result<ResolvedProvider> agent(const std::string& name, const EngineName& parsed);
  Result<ResolvedProvider> openai(const std::string& name, const EngineName& parsed);
  Result<ResolvedProvider> kavra(const std::string& name, const EngineName& parsed);
  Result<ResolvedProvider> yandex(const std::string& name, const EngineName& parsed);
  Result<ResolvedProvider> timeweb_or_deepseek(const std::string& name, const EngineName& parsed);
  Result<ResolvedProvider> carrier();

  KeyLookup& keys_;
  const EngineOptions& options_;
};

Result<ResolvedProvider> Routes::resolve(const std::string& name) {
  const EngineName parsed = providers::parse_engine_name(name);
  switch (parsed.route()) {
    case EngineRoute::kEcho:
      return make(std::make_unique<providers::EchoModel>(), {"echo", "Эхо (локальная заглушка)", "echo"});
    case EngineRoute::kMemory:
      return make(std::make_unique<providers::MemoryOnlyModel>(),
                  {"memory", "Только память (строго без облака)", "local-memory"});
    case EngineRoute::kOpenAi:
      return openai(name, parsed);
    case EngineRoute::kKavra:
      return kavra(name, parsed);
    case EngineRoute::kYandex:
      return yandex(name, parsed);
    case EngineRoute::kTimewebOrDeepSeek:
      return timeweb_or_deepseek(name, parsed);
    case EngineRoute::kCarrier:
      return carrier();
    // Every route without a case above counts as an agent route. A new HTTP or local route
    // therefore needs its own case here.
    default:
      return agent(name, parsed);
  }
}

Result<ResolvedProvider> Routes::agent(const std::string& name, const EngineName& parsed) {
  const std::optional<std::string> model = parsed.written_model();
  const fs::path& root = keys_.root();
  // Built once for all branches; exactly one branch runs and moves it into the result.
  ProviderMeta meta = agent_meta(name, parsed);
  switch (parsed.route()) {
    // This branch does not look for the program itself: the provider gets the locate hook through
    // cli(). The duplex route below needs the path for its constructor and so goes through
    // agent_or_missing. The Codex pair follows the same split.
    case EngineRoute::kClaudeCli:
      return make(std::make_unique<agents::ClaudeCliProvider>(model, cli()), std::move(meta));
    case EngineRoute::kClaudeDuplex:
      return agent_or_missing("claude", "Claude CLI (`claude`) не найден в PATH", [&](const fs::path& program) {
        return make(std::make_unique<agents::ClaudeStreamInputAdapter>(program, model, options_.limits),
                    std::move(meta));
      });
    case EngineRoute::kCodexCli:
      return make(std::make_unique<agents::CodexCliProvider>(model, cli()), std::move(meta));
    case EngineRoute::kCodexAppServer:
      return agent_or_missing("codex", "Codex CLI (`codex`) не найден в PATH", [&](const fs::path& program) {
        return make(std::make_unique<agents::CodexAppServerAdapter>(program, model, root, options_.limits),
                    std::move(meta));
      });
    case EngineRoute::kAgyCli:
      return make(std::make_unique<agents::AgyCliProvider>(model, cli()), std::move(meta));
    case EngineRoute::kGeminiAcp:
      return agent_or_missing("gemini", "Gemini CLI (`gemini`) не найден в PATH", [&](const fs::path& program) {
        // Gemini reads the same Google keys as Antigravity.
        agents::AcpOptions acp{agents::AgentKind::Agy, options_.limits};
        return make(std::make_unique<agents::AcpAdapter>(program, std::vector<std::string>{"--acp"}, root, acp),
                    std::move(meta));
      });
    case EngineRoute::kDevinCli:
      return make(std::make_unique<agents::DevinCliProvider>(cli()), std::move(meta));
    // Also takes any route that resolve passes on without a case in this switch, so a new agent
    // route must get one above or it would start devin.
    default:  // kDevinAcp
      return agent_or_missing("devin", "Devin CLI (`devin`) не найден в PATH", [&](const fs::path& program) {
        agents::AcpOptions acp{agents::AgentKind::Devin, options_.limits};
        return make(std::make_unique<agents::AcpAdapter>(program, std::vector<std::string>{"acp"}, root, acp),
                    std::move(meta));
      });
  }
}

// The model written after the prefix when it is not blank: as written, or trimmed.
std::optional<std::string> model_as_written(const EngineName& parsed) {
  // A blank rest counts as no model, so the caller's value_or puts in its default. Otherwise outer
  // spaces are kept: " m " stays " m ", while model_trimmed gives "m".
  if (!parsed.prefixed || uni::is_blank(parsed.rest)) return std::nullopt;
  return std::string(parsed.rest);
}
std::optional<std::string> model_trimmed(const EngineName& parsed) {
  if (!parsed.prefixed || uni::is_blank(parsed.rest)) return std::nullopt;
  return std::string(uni::trim(parsed.rest));
}

Result<ResolvedProvider> Routes::openai(const std::string& name, const EngineName& parsed) {
  // The route's own key goes before the speech key, and the environment is asked only when the
  // store has neither.
  RouteKey key = route_key(
      [&] {
        return first_of([&] { return stored(key_slot::kOpenAiKey); }, [&] { return stored(key_slot::kSpeechOpenAiKey); });
      },
      [&] { return env(key_env::kOpenAiKey); });
  if (!key.value) return fail("нет ключа OpenAI — введите его в настройках или при первом входе");
  // The stored base belongs to the speech settings, so it is tied to the speech key: with only the
  // OpenAI key in the store it is passed over. The last source always yields the built-in
  // endpoint, so base holds a value when it is dereferenced below.
  auto base = first_of([&] { return stored_base(key_slot::kSpeechOpenAiBase, key_slot::kSpeechOpenAiKey, key); },
                       [&] { return keys_.env_non_blank(key_env::kOpenAiBase) ? env(key_env::kOpenAiBase) : Found(); },
                       [] { return Found(providers::kOpenAiEndpoint); });
  std::string model = model_as_written(parsed).value_or(std::string(providers::kOpenAiDefaultModel));
  return http(name, "OpenAI API (" + model + ")", *base, model, std::move(*key.value), std::nullopt);
}

Result<ResolvedProvider> Routes::kavra(const std::string& name, const EngineName& parsed) {
  // A key found under the persona counts as stored, just like the two accounts before it, so the
  // bases below are still checked against their own keys.
  RouteKey key = route_key(
      [&] {
        return first_of([&] { return stored(key_slot::kKavraKey); }, [&] { return stored(key_slot::kAccessKey); },
                        [&] { return persona_value(key_slot::kModelKey); });
      },
      [&] { return first_of([&] { return env(key_env::kKavraKey); }, [&] { return env(key_env::kAccessKey); }); });
  if (!key.value) return fail("нет ключа шлюза Кавра.Radiz — введите его в настройках");
  auto base = first_of([&] { return stored_base(key_slot::kKavraBase, key_slot::kKavraKey, key); },
                       [&] {
                         Found shared = stored_base(key_slot::kAccessBase, key_slot::kAccessKey, key);
                         // The shared access base may point at another service. One that belongs
                         // to Timeweb or Yandex Cloud is passed over, and the built-in Kavra
                         // endpoint is used instead.
                         if (shared && (providers::is_timeweb_base(*shared) || providers::is_yandex_cloud_base(*shared))) {
                           return Found();
                         }
                         return shared;
                       },
                       [] { return Found(providers::kKavraEndpoint); });
  std::string model = model_trimmed(parsed).value_or(std::string(providers::kQwenModel));
  // The fallback must differ from the model it stands in for: the Qwen model falls back to
  // DeepSeek Flash, and any other model to Qwen.
  std::string fallback(model == providers::kQwenModel ? providers::kDeepSeekFlashModel : providers::kQwenModel);
  return http(name, "Кавра.Radiz (" + model + ")", *base, model, std::move(*key.value), std::move(fallback));
}

Result<ResolvedProvider> Routes::yandex(const std::string& name, const EngineName& parsed) {
  RouteKey key = route_key(
      [&] {
        return first_of([&] { return stored(key_slot::kYandexKey); }, [&] { return stored(key_slot::kAccessKey); },
                        [&] { return persona_value(key_slot::kModelKey); });
      },
      [&] { return env(key_env::kYandexKey); });
  if (!key.value) return fail("нет API-ключа Yandex Cloud — введите его в настройках");
  auto base = first_of([&] { return stored_base(key_slot::kYandexBase, key_slot::kYandexKey, key); },
                       [&] {
                         Found shared = stored_base(key_slot::kAccessBase, key_slot::kAccessKey, key);
                         // The reverse of the test in kavra: here the shared base is taken only
                         // when it is a Yandex Cloud one, and any other leads to the built-in
                         // endpoint.
                         return shared && providers::is_yandex_cloud_base(*shared) ? shared : Found();
                       },
                       [] { return Found(providers::kYandexEndpoint); });
  auto folder = first_of([&] { return stored(key_slot::kYandexFolder); },
                         [&] {
                           // Tested before the value is read, so a variable that is set but blank
                           // leads to the default folder and not to an empty one, and the
                           // dereference below has a value.
                           if (!keys_.env_non_blank(key_env::kYandexFolder)) return Found();
                           return Found(uni::trim(*env(key_env::kYandexFolder)));
                         },
                         [] { return Found(providers::kYandexDefaultFolder); });
  std::string short_model = model_trimmed(parsed).value_or(std::string(providers::kQwenModel));
  // The request uses the normalized name with the folder, while the label keeps the short one the
  // user knows.
  std::string model = providers::normalize_yandex_model_uri(short_model, *folder);
  // Searches with contains and not equality because the normalized model can hold more than the
  // bare name. DeepSeek Flash falls back to Qwen and every other model to DeepSeek Flash; both
  // names go through the same folder.
  std::string fallback = providers::normalize_yandex_model_uri(
      model.contains(providers::kDeepSeekFlashModel) ? providers::kQwenModel : providers::kDeepSeekFlashModel,
      *folder);
  return http(name, "Yandex Cloud AI Studio (" + short_model + ")", *base, std::move(model), std::move(*key.value),
              std::move(fallback));
}

Result<ResolvedProvider> Routes::timeweb_or_deepseek(const std::string& name, const EngineName& parsed) {
  Found access = stored(key_slot::kAccessKey);
  // persona_value returns by value; binding the results to const references keeps them alive to
  // the end of the function, where the lambdas below still read them.
  const Found& persona_base = persona_value(key_slot::kModelBase);
  const Found& persona_key = persona_value(key_slot::kModelKey);
  // The persona's base and key are saved as a pair: a key left by another save (the access key
  // of another service, a DeepSeek key saved before a Yandex one) must not travel to that base.
  const bool persona_pair = persona_base && persona_key;
  // Example: access key "A" with a persona base and persona key "B" drops "A", so it affects
  // neither the key nor the defaults below. When both keys are equal, access stays and still
  // counts as the access key.
  if (persona_pair && access && *access != *persona_key) access.reset();
  RouteKey key = route_key(
      [&] {
        // A full persona pair settles the key at once. Otherwise the access key goes first, then
        // the DeepSeek key, then a persona key that has no base beside it.
        return persona_pair ? persona_key
                            : first_of([&] { return access; }, [&] { return stored(key_slot::kDeepSeekKey); },
                                       [&] { return persona_key; });
      },
      [&] { return env(key_env::kDeepSeekKey); });
  if (!key.value) return fail("нет ключа доступа — введите его в окне настроек");
  // Read after the reset above, so true means that the key in use is the access key: either it was
  // found first or it equals the persona's key.
  const bool access_key = access.has_value();
  const bool timeweb_name = parsed.row->family == "timeweb";
  // The persona's base goes first. If its key is absent and the key in use came from the store,
  // the base is passed over; a key from the environment may still go to it.
  auto base = first_of([&] { return base_of_its_save(persona_base, persona_key.has_value(), key); },
                       [&] { return stored_base(key_slot::kAccessBase, key_slot::kAccessKey, key); },
                       [&] {
                         // With no usable stored base, the access key alone is enough to choose
                         // Timeweb, even under a DeepSeek name. A DeepSeek name with only a
                         // DeepSeek key gets the DeepSeek endpoint.
                         return Found(access_key || timeweb_name ? providers::kTimewebEndpoint
                                                                 : providers::kDeepSeekEndpoint);
                       });
  // Judged by the base finally chosen and not by the engine name, so the label and the fallback
  // match the server that is contacted.
  const bool tw = providers::is_timeweb_base(*base);
  std::string model = model_as_written(parsed).value_or(
      std::string(access_key || tw ? providers::kTimewebDefaultModel : providers::kDeepSeekDefaultModel));
  std::optional<std::string> fallback;
  // Only the default model on a Timeweb base has a fallback. Any other model written in the name
  // gets none, so it is not replaced by one the user did not ask for.
  if (tw && model == providers::kTimewebDefaultModel) fallback = std::string(providers::kTimewebFallbackModel);
  std::string label = (tw ? "Timeweb AI (" : "DeepSeek API (") + model + ")";
  return http(name, std::move(label), *base, model, std::move(*key.value), std::move(fallback));
}

Result<ResolvedProvider> Routes::carrier() {
  TOLVA_TRY_ASSIGN(std::optional<HttpModel> configured, providers::http_from_carrier(keys_));
  // No configuration is not an error: the route succeeds with the echo provider, and the label
  // says why. A failed read has already returned its error through the macro above.
  if (!configured) {
    return make(std::make_unique<providers::EchoModel>(), {"echo", "Эхо (ключа в носителе нет)", "echo"});
  }
  // http_from_carrier is given only the keys, so the stop token is added here, before the model is
  // moved into its provider.
  configured->set_settings(http_settings());
  // Copied before the move below, since the metadata needs the name afterwards. On this route the
  // model also serves as the engine name in the metadata.
  std::string model = configured->model();
  return make(std::make_unique<HttpModel>(std::move(*configured)), {model, "API (" + model + ")", "http"});
}

}  // namespace

ProviderMeta agent_meta(const std::string& name, const EngineName& parsed) {
  for (const AgentRow& row : kAgentRows) {
    if (row.route != parsed.route()) continue;
    // For rows with shows_model false a written model is left out of the label, so it does not
    // promise a model the route does not pass on.
    const std::optional<std::string> model = row.shows_model ? parsed.written_model() : std::nullopt;
    // With the model "m" the Claude CLI row gives "Claude CLI (m)", without one just "Claude CLI".
    return ProviderMeta{name, with_model(row.label, model), std::string(row.kind)};
  }
  return ProviderMeta{name, name, ""};
}

// A non-blank override wins and the stored name is not even read, so a damaged one cannot stop the
// turn. A blank override counts as none. A stored name that cannot be read is an error, while an
// absent one means "echo".
Result<std::string> choose_engine_name(KeyLookup& keys, std::optional<std::string_view> engine_override) {
  if (engine_override && !uni::is_blank(*engine_override)) return std::string(uni::trim(*engine_override));
  const auto& stored = keys.persona_read(key_slot::kModelName);
  if (!stored) return fail("имя модели в носителе повреждено: " + stored.error());
  return stored->value_or("echo");
}

Result<ResolvedProvider> resolve_provider(KeyLookup& keys, std::optional<std::string_view> engine_override,
                                          const EngineOptions& options) {
  TOLVA_TRY_ASSIGN(const std::string name, choose_engine_name(keys, engine_override));
  return Routes(keys, options).resolve(name);
}

Result<ResolvedProvider> resolve_provider(const fs::path& root, std::string_view persona,
                                          std::optional<std::string_view> engine_override,
                                          const EngineOptions& options) {
  // The lookup lives only for this call; a caller that already has one uses the overload above.
  KeyLookup keys(root, std::string(persona));
  return resolve_provider(keys, engine_override, options);
}

}  // namespace tolva::engines
