// The model selector: one text naming a persona's engine alone ("claude", "deepseek") or an engine
// or provider with a model ("openai:gpt-4o"), stored in the key-store slot
// "<persona>/model-name". Translations between a selector and an (engine, model) pair, the selector a
// persona's keys imply when none is stored, and a persona folder's effective choice. Never
// fails: anything unreadable falls back. Safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "providers/provider_keys.h"

namespace tolva::shell {

namespace fs = std::filesystem;

struct EngineModel {
  std::string engine;  // claude, codex, agy, devin, dsh, kavra, yandex, openai, memory, echo
  std::string model;
  bool operator==(const EngineModel&) const = default;
};

// Reads a selector (trimmed; matching is case-sensitive) with the one parser of engine names:
// exact names, then "engine:" prefixes; a name the selector does not know is a model of the
// DeepSeek-compatible engine "dsh".
EngineModel spec_to_engine_model(std::string_view selector);

// The selector to store for a choice; the model counts only when it is not blank.
std::string engine_model_to_spec(std::string_view engine, std::optional<std::string_view> model);

// The stored selector when it is not blank (as stored), else the default of the keys found, else none.
std::optional<std::string> resolve_default_model_spec(const fs::path& root, std::string_view persona);
std::optional<std::string> resolve_default_model_spec(providers::KeyLookup& keys);

// The (engine, model) of the selector resolve_default_model_spec gives, or (echo, echo).
EngineModel engine_model_of(providers::KeyLookup& keys);

// The effective (engine, model) of a persona folder; without a data root above it, claude when
// that agent is installed, else echo.
EngineModel read_engine_model(const fs::path& persona_dir);

}  // namespace tolva::shell
