// The keys status object.
#include "app/key_status.h"

#include "app/key_presence.h"
#include "app/model_choice.h"
#include "common/find_binary.h"

namespace tolva::shell {

nlohmann::json build_keys_status(const fs::path& root, std::string_view persona) {
  const EngineModel choice = read_engine_model(root / "personas" / std::string(persona));
  nlohmann::json status;
  status["accessConfigured"] = has_access_key(root);
  status["kavraConfigured"] = has_kavra_key(root);
  status["yandexConfigured"] = has_yandex_key(root);
  status["openaiConfigured"] = openai_configured(root);
  status["deepseekConfigured"] = has_deepseek_key(root, persona);
  status["claudeCliReady"] = find_binary("claude").has_value();
  status["codexCliReady"] = find_binary("codex").has_value();
  status["agyCliReady"] = find_binary("agy").has_value();
  status["engine"] = choice.engine;
  status["model"] = choice.model;
  return status;
}

}  // namespace tolva::shell
