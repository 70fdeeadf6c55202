// Provider keys: the one lookup of the key store slots and provider environment variables that
// decide which model providers a data root can use, and the presence rules over it. A KeyLookup
// reads each slot and variable at most once, on first use, and serves every later question of the
// same decision from memory (the desktop Secret Service is slow to ask); the values it read are
// wiped when it goes away. A KeyLookup belongs to one decision on one thread; the free functions
// keep no state.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tolva::providers {

// The key store slots of the providers.
namespace key_slot {
inline constexpr std::string_view kAccessKey = "providers/tolva-access-key";
inline constexpr std::string_view kAccessBase = "providers/tolva-access-base";
inline constexpr std::string_view kKavraKey = "providers/kavra-key";
inline constexpr std::string_view kKavraBase = "providers/kavra-base";
inline constexpr std::string_view kYandexKey = "providers/yandex-key";
inline constexpr std::string_view kYandexBase = "providers/yandex-base";
inline constexpr std::string_view kYandexFolder = "providers/yandex-folder";
inline constexpr std::string_view kOpenAiKey = "providers/openai-key";
inline constexpr std::string_view kSpeechOpenAiKey = "stt/openai-key";
inline constexpr std::string_view kSpeechOpenAiBase = "stt/openai-base";
inline constexpr std::string_view kDeepSeekKey = "providers/deepseek-key";
// Leaves of the persona's own slots, "{persona}/{leaf}".
inline constexpr std::string_view kModelKey = "model-key";
inline constexpr std::string_view kModelBase = "model-base";
inline constexpr std::string_view kModelName = "model-name";
inline constexpr std::string_view kFallbackModels = "fallback-models";
}  // namespace key_slot

// The provider environment variables.
namespace key_env {
inline constexpr const char* kAccessKey = "TOLVA_ACCESS_KEY";
inline constexpr const char* kKavraKey = "KAVRA_API_KEY";
inline constexpr const char* kYandexKey = "YANDEX_API_KEY";
inline constexpr const char* kYandexFolder = "YANDEX_FOLDER_ID";
inline constexpr const char* kOpenAiKey = "OPENAI_API_KEY";
inline constexpr const char* kOpenAiBase = "TOLVA_OPENAI_BASE_URL";
inline constexpr const char* kDeepSeekKey = "DEEPSEEK_API_KEY";
}  // namespace key_env

// The host of Yandex Cloud's API, a suffix of the host of kYandexEndpoint. The one test of a
// Yandex Cloud base: the key check, the HTTP model and every presence rule use it.
inline constexpr std::string_view kYandexApiHost = "api.cloud.yandex.net";
// The Timeweb AI domain, a suffix of the host of kTimewebEndpoint.
inline constexpr std::string_view kTimewebHost = "timeweb.cloud";

// A base address of Yandex Cloud's API: it contains kYandexApiHost (a plain substring test).
bool is_yandex_cloud_base(std::string_view base);
// A base address of the Timeweb AI gateway: it contains kTimewebHost.
bool is_timeweb_base(std::string_view base);

class KeyLookup {
 public:
  // `persona` names the persona's own slots ("{persona}/model-key"); it may be empty when no
  // persona slot is asked for.
  KeyLookup(std::filesystem::path root, std::string persona);
  ~KeyLookup();
  KeyLookup(const KeyLookup&) = delete;
  KeyLookup& operator=(const KeyLookup&) = delete;

  const std::filesystem::path& root() const { return root_; }
  const std::string& persona() const { return persona_; }

  // The key store's answer for an account: a value (trimmed), absent, or the store's error text.
  const Result<std::optional<std::string>>& read(std::string_view account);
  // A value that counts: present and readable (a read error is no value).
  const std::optional<std::string>& value(std::string_view account);
  bool has(std::string_view account) { return value(account).has_value(); }
  // The same for the persona's slot "{persona}/{leaf}".
  const Result<std::optional<std::string>>& persona_read(std::string_view leaf);
  const std::optional<std::string>& persona_value(std::string_view leaf);

  // An environment variable that is set and holds valid UTF-8, as it is (blank too).
  const std::optional<std::string>& env(const char* name);
  // Set, valid UTF-8 and more than white space.
  bool env_non_blank(const char* name);

 private:
  struct Slot {
    Result<std::optional<std::string>> answer;
    std::optional<std::string> value;
  };
  std::filesystem::path root_;
  std::string persona_;
  std::map<std::string, Slot, std::less<>> slots_;  // node-based: references stay valid
  std::map<std::string, std::optional<std::string>, std::less<>> env_;
};

// Which presence rule a caller asks for. The settings window and the model list were specified
// apart and count two sources differently:
enum class KeyRule {
  // The key status of the settings window and the default model a persona's keys imply:
  // KAVRA_API_KEY counts for Кавра.Radiz, and the shared access key counts for DeepSeek.
  kSettings,
  // The model list (and so the fallback chain): neither counts, so the list may call an engine
  // unavailable that resolution would still serve.
  kCatalogue,
};

// The shared access key: its slot, or TOLVA_ACCESS_KEY non-blank.
bool has_access_key(KeyLookup& keys);
// The Кавра.Radiz key: its slot (or, for kSettings, KAVRA_API_KEY non-blank); else the access
// key when its stored base is absent or names neither Yandex Cloud nor Timeweb AI.
bool has_kavra_key(KeyLookup& keys, KeyRule rule);
// The Yandex key: its slot, YANDEX_API_KEY non-blank, or the access key with a Yandex Cloud base.
bool has_yandex_key(KeyLookup& keys);
// The OpenAI key: "providers/openai-key", "stt/openai-key", or OPENAI_API_KEY non-blank.
bool has_openai_key(KeyLookup& keys);
// The DeepSeek key: (for kSettings, the access key;) its slot, "{persona}/model-key", or
// DEEPSEEK_API_KEY non-blank.
bool has_deepseek_key(KeyLookup& keys, KeyRule rule);

}  // namespace tolva::providers
