// The message layer of the tool server: one parsed JSON-RPC 2.0 request in, at most one reply
// out, for the four Model Context Protocol methods a tool server needs ("initialize", "ping",
// "tools/list", "tools/call"). Stateless: methods may come in any order, any number of times.
// Replies are nlohmann::json objects, whose keys go out in ascending byte order.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tolva::office_tools {

struct StartupContext;

inline constexpr const char* kProtocolVersion = "2024-11-05";

// The reply, or nothing for a notification (no "id", or a null one) and for non-object requests.
std::optional<nlohmann::json> handle_office_mcp_request(const std::string& root, const std::string& persona_dir,
                                                        const std::string& persona, const nlohmann::json& request);

nlohmann::json ok_resp(nlohmann::json id, nlohmann::json result);
// Code -32601 (method not found).
nlohmann::json err_resp(nlohmann::json id, const std::string& message);
// Code -32700 with a null id, for a line that is not one JSON value.
nlohmann::json parse_error_resp(const std::string& description);
nlohmann::json tool_text_result(std::string text, bool is_error);

}  // namespace tolva::office_tools
