#include "providers/echo_model.h"

#include "common/unicode.h"

namespace tolva::providers {

Result<std::string> EchoModel::complete(std::string_view, std::string_view user) const {
  return "[эхо-модель, не настоящая] услышала: " + std::string(utf8::prefix(user, 80));
}

Result<std::string> EchoModel::complete_stream(std::string_view system, std::string_view user,
                                               const DeltaCallback& on_delta) const {
  auto answer = complete(system, user);
  if (answer) stream_chunks(*answer, on_delta);
  return answer;
}

}  // namespace tolva::providers
