// The agents' output parsers (Claude Code stream-json, Codex JSON events, Antigravity's mixed
// output) on arbitrary lines, each line through all three, with the answer buffer carried along.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agents/stream_parsers.h"
#include "lines.h"
#include "providers/observed_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t pieces = 0;
  const tolva::providers::DeltaCallback on_delta = [&](std::string_view) { ++pieces; };
  std::string claude, codex, agy;
  tolva::providers::ObservedModelSlot model;
  tolva::fuzz::for_each_line(text, [&](std::string_view line) {
    (void)tolva::agents::parse_claude_stream_line_with_model(line, on_delta, claude, &model);
    (void)tolva::agents::parse_codex_json_line_with_model(line, on_delta, codex, &model);
    (void)tolva::agents::parse_agy_stream_line_with_model(line, on_delta, agy, &model);
  });
  return 0;
}
