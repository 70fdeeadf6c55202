// The chat completions event-stream line reader on arbitrary lines: "data:" framing, the end
// marker, and the delta inside the JSON event.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "providers/sse_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    (void)tolva::providers::parse_sse_line(text.substr(start, end - start));
    start = end + 1;
  }
  return 0;
}
