// The naming scheme of engines and the settings every route shares: an engine name ("openai",
// "openai:gpt-4o", "claude", "memory") names one way of answering a turn; its family groups the
// names that reach the same agent or service. Also the built-in endpoints and model defaults of
// the HTTP routes, and the small readers of the key store and the environment that resolution,
// the model catalogue and the fallback chain share. Stateless; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/environment.h"
#include "common/find_binary.h"

namespace tolva::providers {

// Built-in endpoints; every one can be replaced through the key store.
inline constexpr std::string_view kOpenAiEndpoint = "https://api.openai.com";
inline constexpr std::string_view kKavraEndpoint = "https://gateway.kavra-radiz.ru/v1";
inline constexpr std::string_view kYandexEndpoint = "https://llm.api.cloud.yandex.net/v1";
inline constexpr std::string_view kTimewebEndpoint = "https://agent.timeweb.cloud/v1";
inline constexpr std::string_view kDeepSeekEndpoint = "https://api.deepseek.com";
// A base URL containing this names Timeweb AI (a suffix of kTimewebEndpoint's host).
inline constexpr std::string_view kTimewebHost = "timeweb.cloud";
// The Yandex Cloud folder used when none is configured.
inline constexpr std::string_view kYandexDefaultFolder = "b1gtolvadefault00000";

inline constexpr std::string_view kOpenAiDefaultModel = "gpt-4o";
inline constexpr std::string_view kQwenModel = "qwen4-35b-a3b";
inline constexpr std::string_view kDeepSeekFlashModel = "deepseek-v4.1-flash";
inline constexpr std::string_view kTimewebDefaultModel = "deepseek/deepseek-flash";
inline constexpr std::string_view kTimewebFallbackModel = "zai/glm-5.3-flash";
inline constexpr std::string_view kDeepSeekDefaultModel = "deepseek-chat";

// The family of an engine name: the name trimmed and ASCII-lower-cased, mapped onto the known
// families ("claude", "codex", "agy", "gemini", "devin", "kavra", "yandex", "timeweb",
// "deepseek", "memory", "echo"); any other name is a family of its own.
std::string provider_engine_family(std::string_view engine);

// The Yandex Cloud model URI of a model name under `folder`: "gpt://{folder}/{model}/latest",
// "gpt://{folder}/{model}" for a model with a version part, a full "gpt://" or "emb://" URI as
// it is.
std::string normalize_yandex_model_uri(std::string_view model, std::string_view folder);

// A key store value that counts: present and readable. A missing account and a read error are
// both no value.
std::optional<std::string> stored_value(const std::filesystem::path& root, std::string_view account);

// An environment variable that is set and holds valid UTF-8, as it is.
using tolva::env_text;
// True when the variable is set, valid UTF-8 and holds more than white space.
bool env_non_blank(const char* name);

// Where the agent programs are looked up: the given folders, or find_binary's standard search.
std::optional<std::filesystem::path> find_agent(std::string_view name,
                                                const std::optional<BinarySearch>& search);

}  // namespace tolva::providers
