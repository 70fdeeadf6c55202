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

// The OpenAI base of speech, in the chat route's order: the slot "stt/openai-base" of the root
// (the current folder without one), then TOLVA_OPENAI_BASE_URL, then the public API, the first
// that is not blank; trimmed, without trailing "/", and with "/v1" added when it does not end in
// it, so that "{base}/audio/…" names the endpoint.
std::string openai_base_url(const std::optional<fs::path>& root);

}  // namespace tolva::shell
