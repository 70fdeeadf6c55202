// The event-stream line reader of the HTTP model.
#include "providers/sse_line.h"

#include <nlohmann/json.hpp>

#include "common/unicode.h"

namespace tolva::providers {

using nlohmann::json;

SseLine parse_sse_line(std::string_view line) {
  if (line.size() < 5 || !line.starts_with("data:")) return {};
  // Trimming makes the space after the colon optional, so "data:[DONE]" and "data: [DONE]" both
  // end the stream.
  std::string_view payload = uni::trim(line.substr(5));
  if (payload == "[DONE]") return {SseLine::kEnd, {}};
  // Without exceptions a malformed payload comes back as a discarded value. Each level's type is
  // then checked before it is searched, so an odd event yields kNothing instead of a throw.
  json event = json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (event.is_discarded() || !event.is_object()) return {};
  auto choices = event.find("choices");
  if (choices == event.end() || !choices->is_array() || choices->empty()) return {};
  const json& first = (*choices)[0];
  if (!first.is_object()) return {};
  auto delta = first.find("delta");
  if (delta == first.end() || !delta->is_object()) return {};
  auto content = delta->find("content");
  if (content == delta->end() || !content->is_string()) return {};
  std::string text = content->get<std::string>();
  // An empty piece is reported as nothing.
  if (text.empty()) return {};
  return {SseLine::kPiece, std::move(text)};
}

}  // namespace tolva::providers
