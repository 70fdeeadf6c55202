// The official MCP TypeScript SDK client (tests/node/office_tools_client.mjs under node) run
// against tolva-office-tools with a plan of tool calls; its report is the JSON the script prints.
// The server gets exactly the environment of the plan (the SDK passes no other), so each test
// names the key store and the folders it means. Bounded in time; throws nothing.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace tolva::testing {

struct SdkClientPlan {
  std::vector<std::string> server_args;
  std::map<std::string, std::string> server_env;
  std::filesystem::path cwd;    // the server's working folder
  nlohmann::json calls = nlohmann::json::array();  // [{"name", "arguments"}, ...]
};

// Whether node and the SDK package are installed (scripts/install-deps).
bool sdk_client_available();

// The report, or why the client could not run or failed.
Result<nlohmann::json> run_sdk_client(const SdkClientPlan& plan);

// The text of one tool result of a report, and whether it is an error.
std::string result_text(const nlohmann::json& result);
bool result_is_error(const nlohmann::json& result);

}  // namespace tolva::testing
