/*
 * Returns a copy of a variable's text, treating unset and invalid UTF-8 alike as absent.
 */
#include "common/environment.h"

#include <cstdlib>

#include "common/unicode.h"

namespace tolva {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !utf8::is_valid(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace tolva
