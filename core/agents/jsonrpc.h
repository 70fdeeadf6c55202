// Shapes of the JSON-RPC 2.0 messages that agents send over their standard streams, and the
// answers every request from an agent gets. A message is a response to one of our requests only
// when it has an "id", a "result" or an "error", and no "method"; an agent's own request (a
// "method" with an "id") is never taken for a response, whatever its id. Pure functions; safe
// from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tolva::agents {

using json = nlohmann::json;

// The "id" when it is a JSON integer that fits a signed 64-bit value.
std::optional<int64_t> integer_id(const json& message);
// "id" present, "result" or "error" present, no "method".
bool is_response(const json& message);
// A text "method" and an "id" that is not null: the agent waits for an answer.
bool is_request(const json& message);

// The failure a message reports: none unless it has an "error" member that is not null; then
// "{prefix}{message}", message being the text at "error"."message" or `fallback`.
std::optional<std::string> reported_error(const json& message, std::string_view prefix,
                                          std::string_view fallback);

// {"error":{"code":-32601,"message":"Method not found"},"id":id,"jsonrpc":"2.0"}.
json method_not_found_reply(const json& request);

// The answer to a request of the Codex app-server: approval requests are declined in the form
// each accepts ({"decision":"decline"} for the item/… approvals, {"decision":"denied"} for the
// older execCommandApproval and applyPatchApproval), any other method gets -32601.
json codex_request_reply(const json& request);
// True for the Codex app-server's approval requests, which mean a tool was about to run.
bool is_codex_approval(const json& request);

}  // namespace tolva::agents
