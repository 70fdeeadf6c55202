// The ACP adapter against an agent built on the protocol's own SDK (tests/agents_node): the SDK
// parses every message the adapter sends, numbers its own requests from 0 so that they share ids
// with the adapter's, and gets an answer to each of them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "agent_turn.h"
#include "agents/acp_adapter.h"
#include "fake_agent.h"
#include "support/paths.h"
#include "support/temp_workspace.h"

namespace tolva::agents {
namespace {

using nlohmann::json;
using tolva::testing::ScopedEnv;
using tolva::testing::TempWorkspace;

TEST(AcpSdkAgent, ConductsATurnWithAPermissionRequest) {
  ScopedEnv no_rtk("TOLVA_RTK", "0");
  const fs::path node_dir = tolva::testing::source_dir() / "tests" / "agents_node";
  // Checked before anything is started: without the package the agent script has no SDK to load,
  // and the turn would fail for a reason that has nothing to do with the adapter.
  if (!fs::exists(node_dir / "node_modules" / "@agentclientprotocol" / "sdk")) {
    GTEST_SKIP() << "npm packages of tests/agents_node are not installed (scripts/install-deps)";
  }
  TempWorkspace ws;
  // A shell wrapper makes the script a single executable. exec replaces the shell with node, so
  // node keeps the pid of the process that was started, and "$@" hands --acp on unchanged.
  fs::path program = ws.write("bin/sdk-agent", "#!/bin/sh\nexec node '" + (node_dir / "acp_agent.mjs").string() + "' \"$@\"\n");
  ::chmod(program.c_str(), 0755);
  AcpAdapter adapter(program, {"--acp"}, ws.root());
  std::vector<providers::PermissionPrompt> asked;
  adapter.set_permission_handler(std::make_shared<const std::function<bool(const providers::PermissionPrompt&)>>(
      [&](const providers::PermissionPrompt& p) {
        asked.push_back(p);
        return true;
      }));
  auto turn = testing::run_turn(adapter, "", "вопрос");
  ASSERT_TRUE(turn.result.has_value()) << turn.result.error();
  EXPECT_EQ(*turn.result, "Привет, мир");
  EXPECT_EQ(turn.activity, (std::vector<std::string>{R"(call:Правка:{"path":"a.txt"})", "result:ok:c1"}));
  ASSERT_EQ(asked.size(), 1u);
  // The prompt names the tool "edit" where the activity event above shows "Правка"; the input JSON
  // is the same in both.
  EXPECT_EQ(asked[0].tool, "edit");
  EXPECT_EQ(asked[0].input, R"({"path":"a.txt"})");

  std::ifstream in(ws.path("acp-agent.log.json"));
  std::stringstream text;
  text << in.rdbuf();
  // The agent leaves its log in the workspace root. A missing or empty log makes parse throw,
  // which fails the test.
  json log = json::parse(text.str());
  EXPECT_EQ(log["initialize"]["protocolVersion"], 1);
  EXPECT_EQ(log["initialize"]["clientInfo"]["name"], "tolva-desk");
  EXPECT_EQ(log["session_new"]["cwd"], ws.root().string());
  EXPECT_EQ(log["prompt"], json::parse(R"([{"type":"text","text":"вопрос"}])"));
  // The handler's true reaches the agent as the chosen option "allow".
  EXPECT_EQ(log["permission"], json::parse(R"({"outcome":{"outcome":"selected","optionId":"allow"}})"));
  // The read request was refused with JSON-RPC's code for an unknown method, and the turn still
  // ended with an answer.
  EXPECT_EQ(log["read"], json::parse(R"({"code":-32601})"));
  pid_t pid = log["pid"].get<pid_t>();
  // The adapter is still in scope here, so the end of the turn must have stopped the agent, not
  // the adapter's destructor.
  EXPECT_TRUE(testing::is_dead(pid) && testing::live_in_session(pid).empty());
  EXPECT_TRUE(testing::children_of_this_process().empty());
}

}  // namespace
}  // namespace tolva::agents
