// The tool server's request lines on arbitrary text: one line read as one JSON value, answered by
// the message layer, written out with a numeric id copied back as the client wrote it; the
// written reply must stay one JSON value. Tool calls are left out: they open, move and write
// files at the paths they are given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json_write.h"
#include "common/unicode.h"
#include "server/protocol.h"
#include "server/request_id.h"
#include "server/serve_loop.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolva::office_tools;
  const std::string_view line = tolva::uni::trim(std::string_view(reinterpret_cast<const char*>(data), size));
  if (line.empty()) return 0;
  auto request = parse_request_line(line);
  if (!request) return 0;
  if (request->is_object()) {
    const auto method = request->find("method");
    if (method != request->end() && *method == "tools/call") return 0;
  }
  const auto reply = handle_office_mcp_request("", "personas/vela", "vela", *request);
  if (!reply) return 0;
  std::string out = tolva::jsonio::write_compact(*reply);
  const auto id = request->find("id");
  if (request->is_object() && id != request->end() && id->is_number()) {
    const auto id_text = numeric_id_text(line);
    if (!id_text) __builtin_trap();  // a numeric id always has its text on the line
    out = with_id_text(std::move(out), *id_text);
  }
  if (!nlohmann::json::accept(out)) __builtin_trap();
  return 0;
}
