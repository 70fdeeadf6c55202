/*
 * Builds an answer from the start of the user text and ignores the system text.
 */
#include "providers/echo_model.h"

#include "common/unicode.h"

namespace tolva::providers {

Result<std::string> EchoModel::complete(std::string_view, std::string_view user) const {
  return "[эхо-модель, не настоящая] услышала: " + std::string(utf8::prefix(user, 80));
}

}  // namespace tolva::providers
