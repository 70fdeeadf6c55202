// Model selector grammar and the default choice of a persona.
#include "app/model_choice.h"

#include "app/key_scope.h"
#include "common/find_binary.h"
#include "common/unicode.h"
#include "providers/engine_names.h"

namespace tolva::shell {

namespace {

constexpr std::string_view kClaudeDefaultModel = "claude-sonnet-5-5";

bool claude_installed() { return find_binary("claude").has_value(); }

}  // namespace

EngineModel spec_to_engine_model(std::string_view raw) {
  const std::string_view selector = uni::trim(raw);
  if (selector.empty()) return {"echo", "echo"};
  const providers::EngineName name = providers::parse_engine_name(selector);
  if (!name.row || name.row->selector_engine.empty()) return {"dsh", std::string(selector)};
  const providers::EngineNameRow& row = *name.row;
  if (!name.prefixed) return {std::string(row.selector_engine), std::string(row.selector_model)};
  // A prefix without a default keeps the rest as written; the others trim it and fall back to
  // their default when nothing is left.
  if (row.selector_model.empty()) return {std::string(row.selector_engine), std::string(name.rest)};
  const std::string_view rest = uni::trim(name.rest);
  return {std::string(row.selector_engine), std::string(rest.empty() ? row.selector_model : rest)};
}

std::string engine_model_to_spec(std::string_view raw_engine, std::optional<std::string_view> raw_model) {
  const std::string engine = uni::ascii_lower(uni::trim(raw_engine));
  std::optional<std::string> model;
  if (raw_model && !uni::trim(*raw_model).empty()) model = std::string(uni::trim(*raw_model));

  auto with_prefix = [&](std::string_view prefix, std::string_view alone) {
    return model ? std::string(prefix) + ":" + *model : std::string(alone);
  };
  if (engine == "agy") return with_prefix("agy", "agy");
  if (engine == "dsh" || engine == "deepseek") return with_prefix("deepseek", "deepseek");
  if (engine == "codex") return with_prefix("codex", "codex");
  if (engine == "kavra") return with_prefix("kavra", "kavra");
  if (engine == "claude") return with_prefix("claude", "claude");
  if (engine == "yandex") return with_prefix("yandex", "yandex");
  if (engine == "openai") return with_prefix("openai", "openai:gpt-4o");
  if (engine == "echo") return "echo";
  if (engine == "devin") return "devin";
  if (engine == "memory" || engine == "memory-only") return "memory";
  return model ? *model : engine;
}

std::optional<std::string> resolve_default_model_spec(const fs::path& root, std::string_view persona) {
  providers::KeyLookup keys(root, std::string(persona));
  return resolve_default_model_spec(keys);
}

std::optional<std::string> resolve_default_model_spec(providers::KeyLookup& keys) {
  using providers::KeyRule;
  namespace key_slot = providers::key_slot;
  // The key store trims values and refuses blank ones, so a stored value is never blank; it is
  // returned as stored.
  if (const auto& stored = keys.persona_value(key_slot::kModelName)) return *stored;
  if (providers::has_kavra_key(keys, KeyRule::kSettings)) return "kavra:qwen4-35b-a3b";
  if (providers::has_yandex_key(keys)) return "yandex:qwen4-35b-a3b";
  if (providers::has_access_key(keys)) return "deepseek:deepseek/deepseek-flash";
  if (providers::has_deepseek_key(keys, KeyRule::kSettings)) {
    auto on_gateway = [](const std::optional<std::string>& base) { return base && providers::is_timeweb_base(*base); };
    if (on_gateway(keys.persona_value(key_slot::kModelBase)) || on_gateway(keys.value(key_slot::kAccessBase))) {
      return "deepseek:deepseek/deepseek-flash";
    }
    return "deepseek:deepseek-chat";
  }
  if (providers::has_openai_key(keys)) return "openai:gpt-4o";
  if (claude_installed()) return "claude";
  return std::nullopt;
}

EngineModel engine_model_of(providers::KeyLookup& keys) {
  auto selector = resolve_default_model_spec(keys);
  if (!selector) return {"echo", "echo"};
  return spec_to_engine_model(*selector);
}

EngineModel read_engine_model(const fs::path& persona_dir) {
  auto root = data_root_of(persona_dir);
  if (!root) return claude_installed() ? EngineModel{"claude", std::string(kClaudeDefaultModel)} : EngineModel{"echo", "echo"};
  providers::KeyLookup keys(*root, folder_name_text(persona_dir).value_or(""));
  return engine_model_of(keys);
}

}  // namespace tolva::shell
