// The model catalogue: the fixed list of engines this system knows, each with its display texts,
// the models it offers and whether this persona could use it right now. Readiness is decided from
// the key store, the environment and the presence of the agent programs, without contacting any
// service; the list is built afresh at every call. Also models_match, which tells whether the
// model an agent reported fits the engine the user chose. Stateless; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/find_binary.h"
#include "providers/provider_keys.h"

namespace tolva::providers {

struct AvailableModel {
  std::string id;        // the engine name to resolve
  std::string title;
  std::string summary;
  std::string kind;      // the backend kind, as in ProviderMeta
  std::vector<std::string> models;  // the main model first
  std::string category;  // "api", "cli", "local", "echo" or "carrier"
  std::string status;    // readiness explained to the user
  bool available = false;
};

// The eleven known engines in their fixed order, then the persona's stored engine name when it is
// none of them. Agent programs are looked up in `search`, or by find_binary's standard search.
// Never fails: anything unreadable makes its entry unavailable.
std::vector<AvailableModel> list_available_models(const std::filesystem::path& root,
                                                  std::string_view persona,
                                                  const std::optional<BinarySearch>& search = std::nullopt);
// The same within a decision that has already read some of the keys (`keys` names the persona).
// Readiness follows KeyRule::kCatalogue.
std::vector<AvailableModel> list_available_models(KeyLookup& keys,
                                                  const std::optional<BinarySearch>& search = std::nullopt);

// True when the observed model fits the expected engine or model (always true when either side
// says nothing).
bool models_match(std::optional<std::string_view> expected, std::string_view observed);

}  // namespace tolva::providers
