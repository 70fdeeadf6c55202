/*
 * Answers a request by comparing its method name: "initialize" and "ping" are answered from fixed
 * values, "tools/list" from the catalogue, and "tools/call" by running call_office_tool. Both the
 * success and the failure of a tool travel through tool_text_result and ok_resp, while err_resp is
 * kept for a method name that matches nothing. Nothing is remembered between requests, and the id
 * is copied into each reply so that the client can pair them.
 */
#include "server/protocol.h"

#include "server/catalogue.h"
#include "server/tool_calls.h"

namespace tolva::office_tools {

using nlohmann::json;

json ok_resp(json id, json result) {
  json reply = json::object();
  reply["id"] = std::move(id);
  reply["jsonrpc"] = "2.0";
  reply["result"] = std::move(result);
  return reply;
}

namespace {

json error_reply(json id, int code, const std::string& message) {
  json reply = json::object();
  reply["error"] = json{{"code", code}, {"message", message}};
  reply["id"] = std::move(id);
  reply["jsonrpc"] = "2.0";
  return reply;
}

json server_description() {
  return json{{"protocolVersion", kProtocolVersion},
              {"capabilities", json{{"tools", json::object()}}},
              {"serverInfo", json{{"name", "tolva-office"}, {"version", "0.1.0"}}}};
}

}  // namespace

json err_resp(json id, const std::string& message) { return error_reply(std::move(id), -32601, message); }

json parse_error_resp(const std::string& description) {
  // The nullptr becomes a JSON null id, since a line that did not parse has no id to repeat.
  return error_reply(nullptr, -32700, "parse error: " + description);
}

json tool_text_result(std::string text, bool is_error) {
  json content = json::array();
  content.push_back(json{{"type", "text"}, {"text", std::move(text)}});
  return json{{"content", std::move(content)}, {"isError", is_error}};
}

std::optional<json> handle_office_mcp_request(const std::string& root, const std::string& persona_dir,
                                              const std::string& persona, const json& request) {
  if (!request.is_object()) return std::nullopt;
  auto id_it = request.find("id");
  if (id_it == request.end() || id_it->is_null()) return std::nullopt;
  const json id = *id_it;
  std::string method;
  // A missing or non-string method stays empty, matches none of the names below and ends in the
  // -32601 reply.
  if (auto m = request.find("method"); m != request.end() && m->is_string()) method = m->get<std::string>();

  if (method == "initialize") return ok_resp(id, server_description());
  if (method == "ping") return ok_resp(id, json::object());
  if (method == "tools/list") return ok_resp(id, json{{"tools", office_tool_catalogue()}});
  if (method == "tools/call") {
    // Presence is tested first because operator[] on a const json must not be used with a key that
    // is absent.
    json params = request.contains("params") ? request["params"] : json(nullptr);
    std::string name;
    json arguments = nullptr;
    if (params.is_object()) {
      if (auto n = params.find("name"); n != params.end() && n->is_string()) name = n->get<std::string>();
      if (auto a = params.find("arguments"); a != params.end()) arguments = *a;
    }
    auto outcome = call_office_tool(root, persona_dir, persona, name, arguments);
    if (outcome) return ok_resp(id, tool_text_result(std::move(*outcome), false));
    // A failed tool is still a JSON-RPC result, marked by isError, so the error text arrives as
    // content the model can read.
    return ok_resp(id, tool_text_result("ошибка " + name + ": " + outcome.error(), true));
  }
  return err_resp(id, "неизвестный метод MCP: " + method);
}

}  // namespace tolva::office_tools
