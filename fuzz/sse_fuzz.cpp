// The chat completions event-stream line reader on arbitrary lines: "data:" framing, the end
// marker, and the delta inside the JSON event.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lines.h"
#include "providers/sse_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tolva::fuzz::for_each_line(text, [](std::string_view line) { (void)tolva::providers::parse_sse_line(line); });
  return 0;
}
