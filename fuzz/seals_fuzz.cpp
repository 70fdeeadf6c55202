// The persona's sealed texts on arbitrary files: seals.yaml read into its entries, and the
// nature block cut out of character.yaml, whose fingerprint is then taken and checked.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "persona/seals.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const tolva::persona::SealsFile seals = tolva::persona::parse_seals(text);
  for (const auto& [key, fingerprint] : seals.entries) (void)tolva::persona::check_strict(key, fingerprint, text);
  if (const auto nature = tolva::persona::extract_nature(text)) {
    const std::string print = tolva::persona::fingerprint(*nature);
    if (!tolva::persona::check_strict("nature", print, *nature)) __builtin_trap();
  }
  return 0;
}
