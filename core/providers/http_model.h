// HttpModel: the provider that answers a turn through a chat-completions endpoint (the OpenAI
// request and server-sent-events format, as spoken by OpenAI, DeepSeek, Yandex Cloud's compatible
// endpoint, the agent gateway and user-configured endpoints). One object knows one endpoint, one
// key and one model, and optionally a fallback model on the same endpoint that it tries once when
// the main model is overloaded or missing. Each attempt is one fresh HTTP exchange; the object
// holds no changing state, so its operations may run from several threads at once. The API key
// lives only in memory and is zeroed when the object goes away.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/result.h"
#include "providers/model_provider.h"
#include "providers/provider_keys.h"

namespace tolva::providers {

// Yandex Cloud's IAM tokens begin with this; they are sent as bearer tokens.
inline constexpr std::string_view kYandexIamTokenPrefix = "t1.";

// Time limits of one exchange; tests shorten them and point ca_file at a throwaway CA.
struct HttpModelSettings {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds idle_timeout{15'000};  // no data for this long fails the exchange
  std::string ca_file;
  // A stop request ends the exchange within a second with "request cancelled" (the program quits
  // while a server still streams, or keeps its stream alive with comment lines).
  std::stop_token stop;
};

class HttpModel final : public ModelProvider {
 public:
  HttpModel(std::string base_url, std::string model, std::string api_key,
            std::optional<std::string> fallback_model = std::nullopt, HttpModelSettings settings = {});
  ~HttpModel() override;
  HttpModel(HttpModel&&) noexcept = default;
  HttpModel& operator=(HttpModel&&) noexcept = default;
  HttpModel(const HttpModel&) = delete;
  HttpModel& operator=(const HttpModel&) = delete;

  const std::string& base_url() const { return base_url_; }
  const std::string& model() const { return model_; }
  const std::optional<std::string>& fallback_model() const { return fallback_model_; }
  void set_fallback_model(std::optional<std::string> fallback) { fallback_model_ = std::move(fallback); }
  void set_settings(HttpModelSettings settings) { settings_ = std::move(settings); }

  Result<std::string> complete(std::string_view system, std::string_view user) const override;
  Result<std::string> complete_stream(std::string_view system, std::string_view user,
                                      const DeltaCallback& on_delta) const override;
  bool is_echo() const override { return false; }

 private:
  Result<std::string> complete_once(const std::string& model, std::string_view system,
                                    std::string_view user) const;
  Result<std::string> stream_once(const std::string& model, std::string_view system, std::string_view user,
                                  const DeltaCallback& on_delta) const;
  bool may_fall_back(const std::string& error) const;

  std::string base_url_;
  std::string model_;
  std::string api_key_;
  std::optional<std::string> fallback_model_;
  HttpModelSettings settings_;
};

// The request URL for a base URL: trailing "/" removed, then "/chat/completions" after a final
// "/v1", else "/v1/chat/completions".
std::string chat_completions_url(std::string_view base_url);

// The Authorization value for a key on this endpoint (on a Yandex Cloud base, is_yandex_cloud_base,
// keys get "Api-Key " unless they are IAM tokens or already carry their scheme word; every other
// endpoint gets "Bearer "). The key check of the settings sends the same value.
std::string auth_header_value(std::string_view base_url, std::string_view api_key);

// The Yandex folder sent as "OpenAI-Project": from a "gpt://{folder}/…" model name, else from
// YANDEX_FOLDER_ID; none off Yandex's endpoint.
std::optional<std::string> yandex_folder_header(std::string_view base_url, std::string_view model);

// True when a failure justifies trying the fallback model (overload, server errors, missing model).
bool is_fallback_worthy_error(std::string_view error);

// The model configured under the key-store carrier `carrier` ("{carrier}/model-key", "…/model-base",
// "…/model-name"); none when neither key nor base is stored.
Result<std::optional<HttpModel>> http_from_carrier(const std::filesystem::path& workspace_root,
                                                   std::string_view carrier);
// The same, with the persona of `keys` as the carrier.
Result<std::optional<HttpModel>> http_from_carrier(KeyLookup& keys);

}  // namespace tolva::providers
