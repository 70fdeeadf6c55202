/*
 * Runs a plan of tool calls through a node script and returns the JSON it prints. The plan goes to
 * the script as a file, and a missing node, a failed run or unreadable output comes back as an
 * error. The result helpers then read single tool results out of the report.
 */
#include "support/mcp_sdk_client.h"

#include <fstream>

#include "common/find_binary.h"
#include "common/process.h"
#include "support/paths.h"
#include "support/temp_workspace.h"

namespace tolva::testing {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

fs::path client_script() { return source_dir() / "tests/node/office_tools_client.mjs"; }

}  // namespace

bool sdk_client_available() {
  return find_binary("node").has_value() && fs::exists(source_dir() / "tests/node/node_modules/@modelcontextprotocol/sdk");
}

Result<json> run_sdk_client(const SdkClientPlan& plan) {
  auto node = find_binary("node");
  if (!node) return fail("node is not installed");
  // Must outlive the run: it holds the plan file, is the script's working folder, and serves as
  // the server's too when the plan names none.
  TempWorkspace folder;
  // Made an object explicitly, so an empty environment is written as {} and not null.
  json env = json::object();
  for (const auto& [name, value] : plan.server_env) env[name] = value;
  const json written = {{"command", (bin_dir() / "tolva-office-tools").string()},
                        {"args", plan.server_args},
                        {"env", env},
                        {"cwd", plan.cwd.empty() ? folder.root().string() : plan.cwd.string()},
                        {"calls", plan.calls}};
  const fs::path plan_file = folder.write("plan.json", written.dump());
  proc::Command command(*node, {client_script().string(), plan_file.string()});
  command.stdin_mode = proc::Stdio::Null;
  command.total_timeout = std::chrono::seconds(120);
  command.cwd = folder.root();
  auto out = proc::run(command);
  if (!out) return fail(out.error());
  // The exit status comes with the error output, which usually tells why the script failed.
  if (!out->status.success()) return fail(out->status.describe() + "\n" + out->stderr_text);
  try {
    return json::parse(out->stdout_text);
  } catch (const std::exception& e) {
    return fail(std::string("the client printed no report: ") + e.what() + "\n" + out->stdout_text);
  }
}

std::string result_text(const json& result) {
  // Only the first content item is read; missing or empty content gives an empty text.
  if (!result.contains("content") || result["content"].empty()) return "";
  return result["content"][0].value("text", "");
}

// A result without the flag counts as a success.
bool result_is_error(const json& result) { return result.value("isError", false); }

}  // namespace tolva::testing
