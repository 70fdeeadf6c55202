// The hub's event stream on arbitrary bodies, read both ways a hub may answer: line by line as
// server-sent events (fields, data joined across lines, positions, the caps, invalid UTF-8), and
// as one JSON document of items. Small caps so the fuzzer reaches them.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "agent_link/hub_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolva::agent_link;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const uint64_t since = size > 0 ? data[0] % 4 : 0;
  tolva::ManualClock clock(tolva::TimePoint(std::chrono::milliseconds(1741503941000)));
  HubStreamReader reader(since, clock, StreamCaps{.event_bytes = 512, .pull_bytes = 4096, .items = 16});
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    if (!reader.feed(text.substr(start, end - start))) break;
    start = end;
  }
  const A2aStreamResponse lines = std::move(reader).finish();
  // The position never goes back past where the pull started.
  if (lines.next_cursor && *lines.next_cursor < since) __builtin_trap();
  (void)stream_response_reader().read_text(text);
  return 0;
}
