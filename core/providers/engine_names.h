// The naming scheme of engines: an engine name ("openai", "openai:gpt-4o", "claude", "memory")
// names one way of answering a turn. The one table of names lives here, and every reader of a
// name (provider resolution, the warm pool, the fallback chain's families, the shell's model
// selector) parses it with parse_engine_name. Also the built-in endpoints and model defaults of
// the HTTP routes. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/find_binary.h"

namespace tolva::providers {

// Built-in endpoints; every one can be replaced through the key store.
inline constexpr std::string_view kOpenAiEndpoint = "https://api.openai.com";
inline constexpr std::string_view kKavraEndpoint = "https://gateway.kavra-radiz.ru/v1";
inline constexpr std::string_view kYandexEndpoint = "https://llm.api.cloud.yandex.net/v1";
inline constexpr std::string_view kTimewebEndpoint = "https://agent.timeweb.cloud/v1";
inline constexpr std::string_view kDeepSeekEndpoint = "https://api.deepseek.com";
// The Yandex Cloud folder used when none is configured.
inline constexpr std::string_view kYandexDefaultFolder = "b1gtolvadefault00000";

inline constexpr std::string_view kOpenAiDefaultModel = "gpt-4o";
inline constexpr std::string_view kQwenModel = "qwen4-35b-a3b";
inline constexpr std::string_view kDeepSeekFlashModel = "deepseek-v4.1-flash";
inline constexpr std::string_view kTimewebDefaultModel = "deepseek/deepseek-flash";
inline constexpr std::string_view kTimewebFallbackModel = "zai/glm-5.3-flash";
inline constexpr std::string_view kDeepSeekDefaultModel = "deepseek-chat";

// The provider an engine name is resolved to.
enum class EngineRoute : uint8_t {
  kEcho,
  kMemory,
  kClaudeCli,
  kClaudeDuplex,
  kCodexCli,
  kCodexAppServer,
  kAgyCli,
  kGeminiAcp,
  kDevinCli,
  kDevinAcp,
  kOpenAi,
  kKavra,
  kYandex,
  kTimewebOrDeepSeek,
  kCarrier,  // the persona's own configured endpoint: every name the table does not know
};

// One row of the table of names.
struct EngineNameRow {
  std::string_view name;    // an exact name, or a prefix ending in ":" whose rest is a model
  EngineRoute route;
  std::string_view family;  // empty: the (lower-cased) name is a family of its own
  std::string_view model;   // the model an exact name fixes for resolution ("claude-opus"), else empty
  // The shell's model selector: its engine for this name (empty: the selector does not know the
  // name and reads it as a model of "dsh"), and its model: for an exact name the model itself,
  // for a prefix the default of the trimmed rest (empty: the rest as written, blank or not).
  std::string_view selector_engine;
  std::string_view selector_model;
};

// A parsed engine name. Views into the table and into the text parsed.
struct EngineName {
  const EngineNameRow* row = nullptr;  // none: a name the table does not know
  std::string_view rest;               // the text after the prefix's colon, as written
  bool prefixed = false;

  EngineRoute route() const { return row ? row->route : EngineRoute::kCarrier; }
  // The model written after the prefix, or the model an exact name fixes, or none.
  std::optional<std::string> written_model() const;
};

// Exact and case-sensitive: an exact name first, else the text up to its first colon as a prefix.
// The text is taken as given (callers trim).
EngineName parse_engine_name(std::string_view name);

// The family of an engine name: the name trimmed and ASCII-lower-cased, parsed, and mapped onto
// its row's family ("claude", "codex", "agy", "gemini", "devin", "kavra", "yandex", "timeweb",
// "deepseek", "memory", "echo"); any other name is a family of its own.
std::string provider_engine_family(std::string_view engine);

// The Yandex Cloud model URI of a model name under `folder`: "gpt://{folder}/{model}/latest",
// "gpt://{folder}/{model}" for a model with a version part, a full "gpt://" or "emb://" URI as
// it is.
std::string normalize_yandex_model_uri(std::string_view model, std::string_view folder);

// The program an agent route runs ("claude", "codex", "agy", "gemini", "devin"); none for the
// routes that answer without one.
std::optional<std::string_view> agent_program(EngineRoute route);

// Where the agent programs are looked up: the given folders, or find_binary's standard search.
std::optional<std::filesystem::path> find_agent(std::string_view name,
                                                const std::optional<BinarySearch>& search);

}  // namespace tolva::providers
