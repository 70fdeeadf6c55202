// The keys status object.
#include "app/key_status.h"

#include "app/answering_model.h"
#include "app/install_probes.h"
#include "app/model_choice.h"
#include "common/find_binary.h"
#include "providers/provider_keys.h"

namespace tolva::shell {

nlohmann::json build_keys_status(const fs::path& root, std::string_view persona) {
  // One lookup for the whole status: the presence flags and the default model read the same slots.
  providers::KeyLookup keys(root, std::string(persona));
  using providers::KeyRule;
  const EngineModel choice = engine_model_of(keys);
  nlohmann::json status;
  status["accessConfigured"] = providers::has_access_key(keys);
  status["answeringModel"] = answering_model(keys);
  status["kavraConfigured"] = providers::has_kavra_key(keys, KeyRule::kSettings);
  status["yandexConfigured"] = providers::has_yandex_key(keys);
  status["openaiConfigured"] = providers::has_openai_key(keys);
  status["deepseekConfigured"] = providers::has_deepseek_key(keys, KeyRule::kSettings);
  status["claudeCliReady"] = find_binary("claude").has_value();
  status["codexCliReady"] = find_binary("codex").has_value();
  status["agyCliReady"] = find_binary("agy").has_value();
  status["engine"] = choice.engine;
  status["model"] = choice.model;
  // The page names the key store in use where it says where a password or key is kept.
  status["keyStoreLabel"] = probe_keystore_label();
  return status;
}

}  // namespace tolva::shell
