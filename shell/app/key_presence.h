// Which model providers have a usable key: the key store of the data root (slots such as
// "providers/kavra-key") and the provider environment variables, read afresh at every call and
// never written. Also where speech finds its OpenAI key and endpoint. The checks never fail: an
// unreadable slot or an unset variable counts as absent. Values read only to decide presence are
// wiped after use. Safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::shell {

namespace fs = std::filesystem;

// A base address containing this host is a Yandex Cloud endpoint (the host of
// providers::kYandexEndpoint ends with it).
inline constexpr std::string_view kYandexApiHost = "api.cloud.yandex.net";

// The slot is readable and holds more than white space.
bool slot_non_blank(const fs::path& root, std::string_view account);

// The OpenAI chat key: the slot "providers/openai-key" holds a value (blank or not), or
// resolve_openai_key finds one.
bool openai_configured(const fs::path& root);

bool has_access_key(const fs::path& root);
bool has_kavra_key(const fs::path& root);
bool has_yandex_key(const fs::path& root);
bool has_deepseek_key(const fs::path& root, std::string_view persona);

// The OpenAI key of speech: with TOLVA_KEYSTORE set, the slot "stt/openai-key" of the root (the
// current folder without one); otherwise, or when that is blank, OPENAI_API_KEY. Trimmed.
std::optional<std::string> resolve_openai_key(const std::optional<fs::path>& root);

// TOLVA_OPENAI_BASE_URL trimmed and without trailing "/", or the OpenAI API base with "/v1".
std::string openai_base_url();

}  // namespace tolva::shell
