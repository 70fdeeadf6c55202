// Simulated streaming for providers that hold a finished answer, and the models built on it.
#include "common/unicode.h"
#include "providers/model_provider.h"

namespace tolva::providers {

void stream_chunks(std::string_view text, const DeltaCallback& on_delta) {
  constexpr size_t kPieceChars = 6;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t len = utf8::byte_offset(text.substr(pos), kPieceChars);
    on_delta(text.substr(pos, len));
    pos += len;
  }
}

Result<std::string> InstantAnswerModel::complete_stream(std::string_view system, std::string_view user,
                                                        const DeltaCallback& on_delta) const {
  auto answer = complete(system, user);
  if (answer) stream_chunks(*answer, on_delta);
  return answer;
}

}  // namespace tolva::providers
