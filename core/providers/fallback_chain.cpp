// The order in which a persona's turn tries its engines.
#include "providers/fallback_chain.h"

#include <set>

#include "common/unicode.h"
#include "providers/engine_names.h"
#include "providers/model_catalogue.h"

namespace tolva::providers {

// Empty parts are dropped wherever they fall: "a,,b," gives "a" and "b", and an empty list gives
// no items.
std::vector<std::string> parse_fallback_list(std::string_view list) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    // For the last item the size stands in for the missing comma, so start becomes size + 1 and
    // the loop ends.
    if (comma == std::string_view::npos) comma = list.size();
    std::string_view item = uni::trim(list.substr(start, comma - start));
    if (!item.empty()) items.emplace_back(item);
    start = comma + 1;
  }
  return items;
}

std::vector<std::string> build_fallback_chain(const std::filesystem::path& root, std::string_view persona,
                                              std::optional<std::string_view> engine_override,
                                              const std::optional<BinarySearch>& search) {
  KeyLookup keys(root, std::string(persona));
  return build_fallback_chain(keys, engine_override, search);
}

std::vector<std::string> build_fallback_chain(KeyLookup& keys, std::optional<std::string_view> engine_override,
                                              const std::optional<BinarySearch>& search) {
  const std::vector<AvailableModel> catalogue = list_available_models(keys, search);

  std::string primary;
  // A blank override counts as none, so the stored name is still consulted.
  if (engine_override && !uni::trim(*engine_override).empty()) {
    primary = std::string(uni::trim(*engine_override));
  } else if (const auto& stored = keys.persona_value(key_slot::kModelName)) {
    primary = *stored;
  } else {
    // With nothing chosen, the first ready engine in catalogue order wins, and memory remains if
    // there is none.
    primary = "memory";
    for (const AvailableModel& model : catalogue) {
      if (model.available && model.id != "echo" && model.id != "memory") {
        primary = model.id;
        break;
      }
    }
  }

  const std::string family = provider_engine_family(primary);
  // Comparing families rather than names also catches other spellings such as " Memory". Past
  // these two returns the chain starts with an engine of another family.
  if (family == "memory") return {"memory"};
  if (family == "echo") return {"echo"};

  std::vector<std::string> chain{primary};
  std::set<std::string> seen{family};
  // The first name of a family keeps its place and later ones are dropped: a listed "yandex" is
  // not added again when the catalogue also offers it. Echo is refused even when the user lists
  // it.
  auto add = [&chain, &seen](const std::string& name) {
    std::string g = provider_engine_family(name);
    if (g == "echo") return;
    if (seen.insert(std::move(g)).second) chain.push_back(name);
  };
  if (const auto& listed = keys.persona_value(key_slot::kFallbackModels)) {
    // Listed names are added without asking whether they are ready.
    for (const std::string& item : parse_fallback_list(*listed)) add(item);
  }
  for (const AvailableModel& model : catalogue) {
    if (!model.available) continue;
    // Memory is held back here so that it cannot land ahead of engines later in the catalogue.
    if (provider_engine_family(model.id) == "memory") continue;
    add(model.id);
  }
  // If the user listed memory, it is already in the chain and keeps the position they gave it.
  if (!seen.contains("memory")) chain.push_back("memory");
  return chain;
}

}  // namespace tolva::providers
