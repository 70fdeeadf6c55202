// Presence of provider keys in the key store and the environment.
#include "app/key_presence.h"

#include "common/crypto.h"
#include "common/unicode.h"
#include "providers/engine_names.h"

namespace tolva::shell {

namespace {

using providers::env_non_blank;
using providers::env_text;
using providers::stored_value;

// The access base, or none when it is absent or unreadable. A base is no secret.
std::optional<std::string> access_base(const fs::path& root) {
  return stored_value(root, "providers/tolva-access-base");
}

}  // namespace

bool slot_non_blank(const fs::path& root, std::string_view account) {
  auto value = stored_value(root, account);
  if (!value) return false;
  bool non_blank = !uni::trim(*value).empty();
  secure_wipe(*value);
  return non_blank;
}

bool has_access_key(const fs::path& root) {
  return slot_non_blank(root, "providers/tolva-access-key") || env_non_blank("TOLVA_ACCESS_KEY");
}

bool has_kavra_key(const fs::path& root) {
  if (slot_non_blank(root, "providers/kavra-key") || env_non_blank("KAVRA_API_KEY")) return true;
  if (!has_access_key(root)) return false;
  auto base = access_base(root);
  if (!base) return true;  // an access key without a base serves the cloud agent service
  return !base->contains(providers::kTimewebHost) && !base->contains(kYandexApiHost);
}

bool has_yandex_key(const fs::path& root) {
  if (slot_non_blank(root, "providers/yandex-key") || env_non_blank("YANDEX_API_KEY")) return true;
  if (!has_access_key(root)) return false;
  auto base = access_base(root);
  return base && base->contains(kYandexApiHost);
}

bool has_deepseek_key(const fs::path& root, std::string_view persona) {
  return has_access_key(root) || slot_non_blank(root, "providers/deepseek-key") ||
         slot_non_blank(root, std::string(persona) + "/model-key") || env_non_blank("DEEPSEEK_API_KEY");
}

bool openai_configured(const fs::path& root) {
  if (auto stored = stored_value(root, "providers/openai-key")) {
    secure_wipe(*stored);
    return true;
  }
  auto key = resolve_openai_key(root);
  if (!key) return false;
  secure_wipe(*key);
  return true;
}

std::optional<std::string> resolve_openai_key(const std::optional<fs::path>& root) {
  if (env_non_blank("TOLVA_KEYSTORE")) {
    if (auto stored = stored_value(root.value_or(fs::path(".")), "stt/openai-key")) {
      std::string key(uni::trim(*stored));
      secure_wipe(*stored);
      if (!key.empty()) return key;
    }
  }
  if (auto env = env_text("OPENAI_API_KEY")) {
    std::string key(uni::trim(*env));
    secure_wipe(*env);
    if (!key.empty()) return key;
  }
  return std::nullopt;
}

std::string openai_base_url() {
  if (auto env = env_text("TOLVA_OPENAI_BASE_URL")) {
    std::string_view base = uni::trim(*env);
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    if (!base.empty()) return std::string(base);
  }
  return std::string(providers::kOpenAiEndpoint) + "/v1";
}

}  // namespace tolva::shell
