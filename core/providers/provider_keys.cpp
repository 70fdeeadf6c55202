// The provider key lookup and the presence rules.
#include "providers/provider_keys.h"

#include "common/crypto.h"
#include "common/environment.h"
#include "common/unicode.h"
#include "keystore/keystore.h"

namespace tolva::providers {

bool is_yandex_cloud_base(std::string_view base) { return base.contains(kYandexApiHost); }

bool is_timeweb_base(std::string_view base) { return base.contains(kTimewebHost); }

KeyLookup::KeyLookup(std::filesystem::path root, std::string persona)
    : root_(std::move(root)), persona_(std::move(persona)) {}

// Both copies of a stored key are wiped, the one inside the answer and the one in `value`.
// References handed out by the lookup end here, so a caller that needs a key longer must copy it.
KeyLookup::~KeyLookup() {
  for (auto& [account, slot] : slots_) {
    if (slot.answer && *slot.answer) secure_wipe(**slot.answer);
    if (slot.value) secure_wipe(*slot.value);
  }
  for (auto& [name, value] : env_) {
    if (value) secure_wipe(*value);
  }
}

const Result<std::optional<std::string>>& KeyLookup::read(std::string_view account) {
  auto found = slots_.find(account);
  if (found == slots_.end()) {
    // A failed or empty answer is stored like a good one, so the same account is not asked again
    // during this lookup's life and a store error is not retried.
    Slot slot{keystore::read_full(root_, account), std::nullopt};
    // The outer test is for a successful read, the inner one for a present value. An error and an
    // absent key both leave `value` empty, which is why value() cannot tell them apart and read()
    // can.
    if (slot.answer && *slot.answer) slot.value = **slot.answer;
    found = slots_.emplace(std::string(account), std::move(slot)).first;
  }
  return found->second.answer;
}

const std::optional<std::string>& KeyLookup::value(std::string_view account) {
  (void)read(account);
  // read() has just made sure the entry exists, so the result of find needs no check against
  // end().
  return slots_.find(account)->second.value;
}

const Result<std::optional<std::string>>& KeyLookup::persona_read(std::string_view leaf) {
  return read(persona_ + "/" + std::string(leaf));
}

const std::optional<std::string>& KeyLookup::persona_value(std::string_view leaf) {
  return value(persona_ + "/" + std::string(leaf));
}

const std::optional<std::string>& KeyLookup::env(const char* name) {
  auto found = env_.find(std::string_view(name));
  // An unset variable is remembered as an empty optional, so later changes to the environment are
  // not seen by this lookup.
  if (found == env_.end()) found = env_.emplace(name, env_text(name)).first;
  return found->second;
}

bool KeyLookup::env_non_blank(const char* name) {
  const std::optional<std::string>& text = env(name);
  return text && !uni::is_blank(*text);
}

bool has_access_key(KeyLookup& keys) {
  return keys.has(key_slot::kAccessKey) || keys.env_non_blank(key_env::kAccessKey);
}

bool has_kavra_key(KeyLookup& keys, KeyRule rule) {
  if (keys.has(key_slot::kKavraKey)) return true;
  if (rule == KeyRule::kSettings && keys.env_non_blank(key_env::kKavraKey)) return true;
  if (!has_access_key(keys)) return false;
  // An access key without a base serves the cloud agent service.
  const std::optional<std::string>& base = keys.value(key_slot::kAccessBase);
  // With no base the access key counts here, while has_yandex_key needs a base that names its
  // host. So a base containing "timeweb.cloud" yields false in both.
  return !base || (!is_timeweb_base(*base) && !is_yandex_cloud_base(*base));
}

bool has_yandex_key(KeyLookup& keys) {
  if (keys.has(key_slot::kYandexKey) || keys.env_non_blank(key_env::kYandexKey)) return true;
  if (!has_access_key(keys)) return false;
  const std::optional<std::string>& base = keys.value(key_slot::kAccessBase);
  return base && is_yandex_cloud_base(*base);
}

bool has_openai_key(KeyLookup& keys) {
  return keys.has(key_slot::kOpenAiKey) || keys.has(key_slot::kSpeechOpenAiKey) ||
         keys.env_non_blank(key_env::kOpenAiKey);
}

bool has_deepseek_key(KeyLookup& keys, KeyRule rule) {
  if (rule == KeyRule::kSettings && has_access_key(keys)) return true;
  // This asks for a persona slot, so the lookup needs a persona name: "anna" gives
  // "anna/model-key", an empty one "/model-key".
  return keys.has(key_slot::kDeepSeekKey) || keys.persona_value(key_slot::kModelKey).has_value() ||
         keys.env_non_blank(key_env::kDeepSeekKey);
}

}  // namespace tolva::providers
