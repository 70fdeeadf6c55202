/*
 * Tells JSON-RPC messages apart by the members they carry and builds the replies to an agent's
 * requests. The tests and builders read messages through small helpers that accept any JSON value,
 * so a non-object simply looks like a message with no members. Replies repeat the request's id as
 * it came, text ids included.
 */
#include "agents/jsonrpc.h"

#include <string_view>

#include "agents/json_paths.h"

namespace tolva::agents {

namespace {

const json& id_of(const json& message) {
  // A lasting null lets the function return a reference when there is no id; otherwise the
  // reference points into the message.
  static const json null_id;
  if (!message.is_object()) return null_id;
  auto it = message.find("id");
  return it == message.end() ? null_id : *it;
}

bool has(const json& message, std::string_view member) {
  return message.is_object() && message.contains(member);
}

std::string_view method_of(const json& message) {
  auto method = text_at(message, {"method"});
  return method ? *method : std::string_view();
}

json result_reply(const json& request, json result) {
  return json{{"id", id_of(request)}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

}  // namespace

std::optional<int64_t> integer_id(const json& message) {
  const json& id = id_of(message);
  // Unsigned comes first because the library also counts unsigned numbers as integers:
  // 9223372036854775808 would pass the later test and wrap, but here gives none. Negative ids such
  // as -5 reach the second branch.
  if (id.is_number_unsigned()) {
    uint64_t u = id.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (id.is_number_integer()) return id.get<int64_t>();
  return std::nullopt;
}

bool is_response(const json& message) {
  // Presence is enough here, so {"id":1,"error":null} is a response although reported_error finds
  // no failure in it.
  return has(message, "id") && (has(message, "result") || has(message, "error")) &&
         !has(message, "method");
}

bool is_request(const json& message) {
  return text_at(message, {"method"}).has_value() && !id_of(message).is_null();
}

std::optional<std::string> reported_error(const json& message, std::string_view prefix,
                                          std::string_view fallback) {
  const json* error = value_at(message, {"error"});
  if (!error || error->is_null()) return std::nullopt;
  auto text = text_at(message, {"error", "message"});
  return std::string(prefix) + std::string(text ? *text : fallback);
}

json method_not_found_reply(const json& request) {
  return json{{"error", {{"code", -32601}, {"message", "Method not found"}}},
              {"id", id_of(request)},
              {"jsonrpc", "2.0"}};
}

// These four names must match the ones codex_request_reply declines.
bool is_codex_approval(const json& request) {
  std::string_view method = method_of(request);
  return method == "item/commandExecution/requestApproval" ||
         method == "item/fileChange/requestApproval" || method == "execCommandApproval" ||
         method == "applyPatchApproval";
}

json codex_request_reply(const json& request) {
  // A missing or non-text method reads as empty and ends at the -32601 reply.
  std::string_view method = method_of(request);
  if (method == "item/commandExecution/requestApproval" ||
      method == "item/fileChange/requestApproval") {
    return result_reply(request, {{"decision", "decline"}});
  }
  if (method == "execCommandApproval" || method == "applyPatchApproval") {
    return result_reply(request, {{"decision", "denied"}});
  }
  return method_not_found_reply(request);
}

}  // namespace tolva::agents
