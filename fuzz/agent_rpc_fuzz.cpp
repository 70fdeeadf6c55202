// The JSON-RPC lines of the dialogue agents (ACP agents and the Codex app-server) on arbitrary
// lines: each line parsed as the turn handlers parse it, then read for its shape, id, reported
// error, model, thread, permission options, and answered as an agent's request is answered.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agents/acp_adapter.h"
#include "agents/codex_app_server.h"
#include "agents/json_paths.h"
#include "agents/jsonrpc.h"
#include "common/json_write.h"
#include "lines.h"

namespace {

void read_message(const tolva::agents::json& v) {
  using namespace tolva::agents;
  (void)integer_id(v);
  (void)reported_error(v, "ACP: ", "ошибка ACP");
  (void)codex_reported_error(v);
  (void)codex_reported_model(v);
  (void)codex_thread_id(v);
  (void)nonempty_text_at(v, {"result", "text"});
  (void)json_text_at(v, {"params", "update", "rawInput"});
  if (const json* options = value_at(v, {"params", "options"}); options && options->is_array()) {
    (void)select_permission_option(*options, "allow_once");
    (void)select_permission_option(*options, "reject_once");
  }
  if (is_request(v)) {
    (void)tolva::jsonio::write_compact(method_not_found_reply(v));
    (void)tolva::jsonio::write_compact(codex_request_reply(v));
    (void)is_codex_approval(v);
  }
  (void)is_response(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tolva::fuzz::for_each_line(text, [](std::string_view line) {
    if (const auto parsed = tolva::agents::parse_line(line)) read_message(*parsed);
  });
  return 0;
}
