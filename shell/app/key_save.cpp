// The key check and the key store writes of each provider.
#include "app/key_save.h"

#include <array>
#include <chrono>
#include <vector>

#include "app/cloud_gateway.h"
#include "app/key_status.h"
#include "common/crypto.h"
#include "common/environment.h"
#include "common/files.h"
#include "common/http_client.h"
#include "common/unicode.h"
#include "common/url_check.h"
#include "keystore/keystore.h"
#include "providers/engine_names.h"
#include "providers/http_model.h"

namespace tolva::shell {

namespace {

using namespace std::chrono_literals;

struct ProviderRow {
  std::string_view id;
  std::string_view default_base;
};

constexpr std::array kProviders = {
    ProviderRow{"access", providers::kKavraEndpoint},   ProviderRow{"kavra", providers::kKavraEndpoint},
    ProviderRow{"openai", providers::kOpenAiEndpoint},  ProviderRow{"yandex", providers::kYandexEndpoint},
    ProviderRow{"timeweb", providers::kTimewebEndpoint}, ProviderRow{"deepseek", providers::kDeepSeekEndpoint},
};

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// Wipes a secret copy when it goes out of scope, whichever way the function ends.
struct WipeOnExit {
  std::string& secret;
  ~WipeOnExit() { secure_wipe(secret); }
};

std::string yandex_folder() {
  if (auto env = env_text("YANDEX_FOLDER_ID")) {
    std::string_view folder = uni::trim(*env);
    if (!folder.empty()) return std::string(folder);
  }
  return std::string(providers::kYandexDefaultFolder);
}

// One GET of the model list. Any status comes back as a reply; the body is not read. A stop
// request (the program's quit) ends it as a check without an answer.
Status check_key(std::string_view base, const std::string& key, std::stop_token stop) {
  const std::string trimmed(without_trailing_slashes(uni::trim(base)));
  http::Request request;
  request.url = key_check_address(base);
  request.headers.reserve(3);  // the wipe below holds a reference into the first element
  request.headers.push_back({"Authorization", providers::auth_header_value(trimmed, key)});
  WipeOnExit wipe_header{request.headers.front().value};
  request.headers.push_back({"X-Kavra-Client-Version", std::string(kGatewayClientVersion)});
  if (providers::is_yandex_cloud_base(trimmed)) request.headers.push_back({"OpenAI-Project", yandex_folder()});

  http::Options options;
  options.connect_timeout = 5s;
  options.idle_timeout = 8s;
  options.total_timeout = 10s;
  options.accept_error_status = true;
  options.head_only = true;
  options.stop = std::move(stop);
  auto reply = http::send(request, options);
  if (!reply) return fail("не удалось подключиться к серверу проверки ключа (" + trimmed + "): " + reply.error());
  const long status = reply->status;
  if (status == 401 || status == 403) return fail(std::string(kKeyRejected));
  if ((status >= 200 && status <= 299) || status == 404) return ok();
  return fail("сервер проверки ключа вернул код " + std::to_string(status));
}

// One key store change; a value of none removes the slot.
struct SlotWrite {
  std::string account;
  std::optional<std::string_view> value;
};

// A base and the key that goes to it, as three changes: the old key goes first, then the base
// changes, then the new key is written. A save stopped between any two of them leaves no key
// or the matching pair, never one provider's base with another's key.
void add_pair(std::vector<SlotWrite>& writes, std::string base_account, std::optional<std::string_view> base,
              std::string key_account, std::string_view key) {
  writes.push_back({key_account, std::nullopt});
  writes.push_back({std::move(base_account), base});
  writes.push_back({std::move(key_account), key});
}

// Applies the changes in order; the first failure stops them and leaves the earlier ones.
Status apply_writes(const fs::path& root, const std::vector<SlotWrite>& writes) {
  for (const SlotWrite& write : writes) {
    Status done = write.value ? keystore::save(root, write.account, *write.value) : keystore::remove(root, write.account);
    if (!done) return done;
  }
  return ok();
}

// OpenAI: a stored speech base that the user did not give again is removed, so the key that
// was checked goes to the host it was checked with. The chat's OpenAI route sends
// "providers/openai-key" to the speech base as well, so that key too goes before the base changes.
Status save_openai(const SaveKeyTarget& target, const std::string& key, const std::optional<std::string>& user_base) {
  std::vector<SlotWrite> writes{{"providers/openai-key", std::nullopt}};
  add_pair(writes, "stt/openai-base", user_base ? std::optional<std::string_view>(*user_base) : std::nullopt,
           "stt/openai-key", key);
  writes.push_back({"providers/openai-key", key});
  TOLVA_TRY(apply_writes(target.root, writes));
  if (target.stt_mode != nullptr) target.stt_mode->set("openai");
  const std::string model_account = target.persona + "/model-name";
  auto model = keystore::read_full(target.root, model_account);
  if (model && *model) return ok();
  return keystore::save(target.root, model_account, "openai:gpt-4o");
}

// Every other provider. Each base and its key are saved as a pair (add_pair), so a failure or a
// kill part-way never pairs a key with another provider's base; the model name comes last.
std::vector<SlotWrite> provider_writes(std::string_view provider, const std::string& persona, const std::string& key,
                                       const std::string& base) {
  const bool yandex_base = providers::is_yandex_cloud_base(base);
  const bool gateway_base = providers::is_timeweb_base(base);
  std::vector<SlotWrite> writes;
  auto persona_model = [&](std::string_view model_name) {
    add_pair(writes, persona + "/model-base", base, persona + "/model-key", key);
    writes.push_back({persona + "/model-name", model_name});
  };
  auto access_pair = [&] { add_pair(writes, "providers/tolva-access-base", base, "providers/tolva-access-key", key); };

  if (provider == "deepseek") {
    writes.push_back({"providers/deepseek-key", key});
    persona_model(gateway_base ? "deepseek:deepseek/deepseek-flash" : "deepseek:deepseek-chat");
  } else if (provider == "yandex" || (provider == "access" && yandex_base)) {
    add_pair(writes, "providers/yandex-base", base, "providers/yandex-key", key);
    writes.push_back({"providers/yandex-folder", providers::kYandexDefaultFolder});
    if (provider == "access") access_pair();
    persona_model("yandex:qwen4-35b-a3b");
  } else if (provider == "timeweb" || (provider == "access" && gateway_base)) {
    access_pair();
    writes.push_back({"providers/deepseek-key", key});
    persona_model("deepseek:deepseek/deepseek-flash");
  } else {  // kavra, and access to any other base
    access_pair();
    add_pair(writes, "providers/kavra-base", base, "providers/kavra-key", key);
    persona_model("kavra:qwen4-35b-a3b");
  }
  return writes;
}

}  // namespace

std::string key_check_address(std::string_view base) {
  const std::string_view b = without_trailing_slashes(uni::trim(base));
  return std::string(b) + (b.ends_with("/v1") ? "/models" : "/v1/models");
}

Result<nlohmann::json> save_api_key_sync(const SaveKeyTarget& target, const SaveKeyRequest& request) {
  const std::string provider = uni::to_lower(uni::trim(request.provider));
  std::string key(uni::trim(request.api_key));
  WipeOnExit wipe_key{key};
  if (key.empty()) return fail(std::string(kEmptyKey));

  const ProviderRow* row = nullptr;
  for (const ProviderRow& candidate : kProviders) {
    if (candidate.id == provider) row = &candidate;
  }
  if (row == nullptr) return fail("неизвестный провайдер ключа: " + provider);
  if (key.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return fail(std::string(kKeyWithLineBreak));

  std::optional<std::string> user_base;
  if (request.base_url && !uni::trim(*request.base_url).empty()) user_base = std::string(uni::trim(*request.base_url));
  const std::string base = user_base.value_or(std::string(row->default_base));
  // Refused whether or not the key is checked: the key would travel to this base on every turn.
  if (!net::check_secret_destination(base)) return fail(std::string(kInsecureKeyBase));

  if (request.validate) {
    TOLVA_TRY(check_key(base, key, target.stop));
  }

  // One save's slot writes at a time for the root: two saves interleaved (two buttons of the
  // page) could leave one save's key with the other's base, and that key would travel there.
  const std::unique_lock one_save_at_a_time = lock_path_in_process(target.root / "key-saves");
  Status written = provider == "openai" ? save_openai(target, key, user_base)
                                        : apply_writes(target.root, provider_writes(provider, target.persona, key, base));
  if (!written) return fail(written.error());

  if (target.provider_pool != nullptr) target.provider_pool->evict_persona(target.persona_dir);
  return build_keys_status(target.root, target.persona);
}

}  // namespace tolva::shell
