// The fallback chain of a persona: the ordered engine names a turn tries until one answers. The
// chosen engine comes first, then the user's listed fallbacks, then every other engine that is
// ready on this machine, at most one name per engine family, and finally the offline memory
// model. Stateless; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/find_binary.h"
#include "providers/provider_keys.h"

namespace tolva::providers {

// The items of a fallback list ("yandex, deepseek"): split at every ",", each item trimmed,
// empty items skipped.
std::vector<std::string> parse_fallback_list(std::string_view list);

// Never empty: exactly ["echo"], exactly ["memory"], or longer with a name of the memory family
// in it. Never fails: unreadable settings count as missing. Agent programs are looked up in
// `search`, or by find_binary's standard search.
std::vector<std::string> build_fallback_chain(const std::filesystem::path& root, std::string_view persona,
                                              std::optional<std::string_view> engine_override,
                                              const std::optional<BinarySearch>& search = std::nullopt);
// The same within a decision that has already read some of the keys.
std::vector<std::string> build_fallback_chain(KeyLookup& keys, std::optional<std::string_view> engine_override,
                                              const std::optional<BinarySearch>& search = std::nullopt);

}  // namespace tolva::providers
