// Saving a provider key the user pasted: the key is checked with one request to the provider's
// model list (unless the caller says not to), then written into the key store slots of its
// provider together with the persona's model choice, and the persona's warm providers are
// dropped so the next turn uses it. Blocking (network and key store); run it on the pool. It
// holds no shell lock across I/O: stt_mode is locked only to be replaced; the slot writes of two
// saves of one root run one after the other. The key never appears in a result, an error text
// or a log.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "app/shell_state.h"
#include "common/result.h"

namespace tolva::shell {

namespace fs = std::filesystem;

inline constexpr std::string_view kEmptyKey = "ключ пуст — вставьте ключ в поле";
// A line break cannot travel in the Authorization header, so such a key could never be used.
inline constexpr std::string_view kKeyWithLineBreak = "в ключе есть перенос строки — вставьте ключ одной строкой";
inline constexpr std::string_view kKeyRejected = "ключ отклонён сервером (401/403) — проверьте правильность ключа";
inline constexpr std::string_view kInsecureKeyBase =
    "небезопасный адрес сервера: ключ передаётся только по https (http — только для 127.0.0.1 и localhost)";

struct SaveKeyRequest {
  std::string provider;
  std::string api_key;
  std::optional<std::string> base_url;
  bool validate = true;
};

// Where the work happens: the persona's scope and the state members it touches.
struct SaveKeyTarget {
  fs::path root;
  std::string persona;
  fs::path persona_dir;
  Guarded<std::string>* stt_mode = nullptr;
  providers::WarmProviderPool* provider_pool = nullptr;
  std::stop_token stop;  // the program's quit: it ends the key check
};

// The keys status after the save, or the first error: empty key, unknown provider, a key with a
// line break, a base that may not carry a key, the check's refusal, or the key store's own text
// (earlier writes stay).
Result<nlohmann::json> save_api_key_sync(const SaveKeyTarget& target, const SaveKeyRequest& request);

// The model-list address the key check asks for a base.
std::string key_check_address(std::string_view base);

}  // namespace tolva::shell
