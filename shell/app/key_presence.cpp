// Speech's OpenAI key and endpoint.
#include "app/key_presence.h"

#include "common/environment.h"
#include "common/unicode.h"
#include "providers/engine_names.h"

namespace tolva::shell {

// Resolves speech's key and base URL from key store slots before environment variables; the
// overload taking a root only builds a lookup for the other, so both keep one order of precedence.
std::optional<std::string> resolve_openai_key(const std::optional<fs::path>& root) {
  providers::KeyLookup keys(root.value_or(fs::path(".")), "");
  return resolve_openai_key(keys);
}

std::optional<std::string> resolve_openai_key(providers::KeyLookup& keys) {
  // Without a key store selector the store is not asked at all.
  if (keys.env_non_blank("TOLVA_KEYSTORE")) {
    if (const auto& stored = keys.value(providers::key_slot::kSpeechOpenAiKey)) return *stored;  // trimmed, never blank
  }
  if (keys.env_non_blank(providers::key_env::kOpenAiKey)) {
    return std::string(uni::trim(*keys.env(providers::key_env::kOpenAiKey)));
  }
  return std::nullopt;
}

std::string openai_base_url(const std::optional<fs::path>& root) {
  providers::KeyLookup keys(root.value_or(fs::path(".")), "");
  std::optional<std::string> chosen = keys.value(providers::key_slot::kSpeechOpenAiBase);
  if (!chosen || uni::is_blank(*chosen)) chosen = keys.env(providers::key_env::kOpenAiBase);
  // A view into chosen, which must stay unchanged until url has copied the text.
  std::string_view base = chosen ? uni::trim(*chosen) : std::string_view();
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  // A slot holding only "/" passes the blank test above, so it skips the variable, is stripped to
  // nothing and ends at the public endpoint.
  if (base.empty()) base = providers::kOpenAiEndpoint;
  std::string url(base);
  if (!url.ends_with("/v1")) url += "/v1";
  return url;
}

}  // namespace tolva::shell
