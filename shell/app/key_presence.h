// Where speech finds its OpenAI key and endpoint. Which providers have a key at all is decided by
// the presence rules of providers/provider_keys.h; this adds speech's own reading of the OpenAI
// key and base. Never fails: an unreadable slot or an unset variable counts as absent. Safe from
// any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "providers/provider_keys.h"

namespace tolva::shell {

namespace fs = std::filesystem;

// The OpenAI key of speech: with TOLVA_KEYSTORE set, the slot "stt/openai-key" of the root (the
// current folder without one); otherwise, or when that is blank, OPENAI_API_KEY. Trimmed.
std::optional<std::string> resolve_openai_key(const std::optional<fs::path>& root);
// The same through a lookup that a decision already holds.
std::optional<std::string> resolve_openai_key(providers::KeyLookup& keys);

// TOLVA_OPENAI_BASE_URL trimmed and without trailing "/", or the OpenAI API base with "/v1".
std::string openai_base_url();

}  // namespace tolva::shell
