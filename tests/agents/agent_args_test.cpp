// Prompts, argument lists, the Claude hook settings and the office tool server configuration.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "agents/agent_args.h"
#include "agents/office_config.h"
#include "support/fake_path.h"
#include "support/temp_workspace.h"

namespace tolva::agents {
namespace {

using nlohmann::json;
using tolva::testing::FakePath;
using tolva::testing::ScopedEnv;
using tolva::testing::TempWorkspace;
using Args = std::vector<std::string>;

// A bridge that is accepted: a loopback URL and a token of 32 lower-case hex digits. The test of
// malformed bridges changes one of the two at a time, so each row there fails for its own reason.
const BridgeRef kBridge{"http://127.0.0.1:4321/perm", "0123456789abcdef0123456789abcdef"};

mode_t mode_of(const fs::path& p) {
  // Zeroed first, so a path that cannot be read gives 0, which matches no mode the tests expect.
  // The mask drops the file type bits and leaves a value comparable with 0600.
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(AgentArgs, ComposesThePrompt) {
  // A blank system text drops the whole system block, and the user text passes with its spaces. In
  // the next line the system text is trimmed while the user text again is not.
  EXPECT_EQ(compose_cli_prompt(" \n\t ", " msg "), " msg ");
  EXPECT_EQ(compose_cli_prompt("\n\n be brief \n", "  q\n"), "<system>\nbe brief\n</system>\n\n  q\n");
}

TEST(AgentArgs, ClaudeWithoutBridgeOrRtk) {
  // With the variable at 0 no rtk hook is added, so the expected lists do not depend on what the
  // machine has installed.
  ScopedEnv no_rtk("TOLVA_RTK", "0");
  const Args fixed = {"-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages"};
  struct Case {
    std::optional<std::string> model;
    Args expected;
  };
  Args with_model = fixed;
  with_model.insert(with_model.end(), {"--model", "opus"});
  // A model of nothing but spaces counts as no model, and "  opus " is trimmed before it becomes
  // an argument.
  const Case cases[] = {{std::nullopt, fixed}, {"   ", fixed}, {"  opus ", with_model}};
  for (const auto& c : cases) {
    auto built = build_claude_args_with_perm(c.model, std::nullopt);
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(built->args, c.expected);
    // Nothing was written to disk for these arguments, so there is no folder to own.
    EXPECT_EQ(built->folder, nullptr);
  }
}

TEST(AgentArgs, ClaudeBridgeSettingsGoToAPrivateFile) {
  FakePath bin;
  fs::path rtk = bin.add("rtk", "exit 0");
  // With the variable unset, the rtk added above is used, and its full path appears in the hook
  // command below.
  ScopedEnv rtk_on("TOLVA_RTK", nullptr);
  auto built = build_claude_args_with_perm(std::string("sonnet"), kBridge);
  ASSERT_TRUE(built.has_value()) << built.error();
  const Args& a = built->args;
  // Five fixed arguments, two for the model, two for the permission mode, then --settings and its
  // file: 11.
  ASSERT_EQ(a.size(), 11u);
  EXPECT_EQ(Args(a.begin() + 5, a.begin() + 9), Args({"--model", "sonnet", "--permission-mode", "default"}));
  EXPECT_EQ(a[9], "--settings");
  // Other users of the machine can often read a process's arguments, so the token may stand only
  // in the file, whose modes below shut out everyone but the owner.
  for (const auto& arg : a) EXPECT_EQ(arg.find(kBridge.token), std::string::npos) << "token on argv";

  fs::path file = a[10];
  ASSERT_NE(built->folder, nullptr);
  EXPECT_EQ(file.parent_path(), built->folder->path());
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  // The whole text is compared, with keys in sorted order. The bridge hook gives its request 120
  // seconds and the hook itself 125, so the request times out first. The rtk hook is a second
  // entry that matches Bash alone. The URL and the token stand inside Python string literals
  // within a single-quoted shell argument, which is why their form is checked strictly.
  std::string expected =
      R"({"hooks":{"PreToolUse":[{"hooks":[{"command":"python3 -c 'import sys,urllib.request;req=urllib.request.Request(\"http://127.0.0.1:4321/perm\",data=sys.stdin.buffer.read(),headers={\"Content-Type\":\"application/json\",\"X-TOLVA-Token\":\"0123456789abcdef0123456789abcdef\"});sys.stdout.write(urllib.request.urlopen(req,timeout=120).read().decode())'","timeout":125,"type":"command"}],"matcher":"Bash|Write|Edit|MultiEdit|NotebookEdit"},{"hooks":[{"command":")" +
      rtk.string() + R"( hook claude","timeout":10,"type":"command"}],"matcher":"Bash"}]}})";
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, expected);

  // The path is copied first because the reset destroys the object that holds it. That object owns
  // the folder on disk, so a caller must keep it for as long as the agent may read the settings.
  fs::path folder = built->folder->path();
  built->folder.reset();
  EXPECT_FALSE(fs::exists(folder)) << "the per-turn folder outlived its turn";
}

TEST(AgentArgs, ClaudeRtkOnlySettingsStayInline) {
  FakePath bin;
  fs::path rtk = bin.add("rtk", "exit 0");
  ScopedEnv rtk_on("TOLVA_RTK", nullptr);
  auto built = build_claude_args_with_perm(std::nullopt, std::nullopt);
  ASSERT_TRUE(built.has_value());
  // Without a bridge there is no token to hide, so the JSON itself is the argument: five fixed
  // ones, --settings and the text make 7.
  ASSERT_EQ(built->args.size(), 7u);
  EXPECT_EQ(built->args[6], R"({"hooks":{"PreToolUse":[{"hooks":[{"command":")" + rtk.string() +
                                R"( hook claude","timeout":10,"type":"command"}],"matcher":"Bash"}]}})");
}

TEST(AgentArgs, RejectsAMalformedBridge) {
  // The rows are a host other than loopback, a quote that would end the Python string, a port
  // above 65535, upper-case hex digits, and a token that would close the literal.
  const BridgeRef bad[] = {
      {"http://evil.example:4321/perm", kBridge.token},
      {"http://127.0.0.1:4321/perm\";import os;\"", kBridge.token},
      {"http://127.0.0.1:99999/perm", kBridge.token},
      {kBridge.url, "0123456789ABCDEF0123456789ABCDEF"},
      {kBridge.url, "abc\"});import os;#"},
  };
  for (const auto& b : bad) {
    auto built = build_claude_args_with_perm(std::nullopt, b);
    ASSERT_FALSE(built.has_value()) << b.url;
    EXPECT_EQ(built.error(), "мост разрешений: неверный адрес или токен");
  }
}

TEST(AgentArgs, ShellQuotesRtkPaths) {
  EXPECT_EQ(shell_quote("/usr/local/bin/rtk-1.2_x~"), "/usr/local/bin/rtk-1.2_x~");
  EXPECT_EQ(shell_quote("/opt/my tools/rtk"), "'/opt/my tools/rtk'");
  // Nothing can escape an apostrophe inside single quotes. The quoting is therefore closed, the
  // apostrophe is added in double quotes, and single quotes open again for the rest of the path.
  EXPECT_EQ(shell_quote("/opt/it's/rtk"), "'/opt/it'\"'\"'s/rtk'");
}

TEST(AgentArgs, FixedListsAndAntigravitySettings) {
  EXPECT_EQ(codex_args(std::nullopt), Args({"exec", "--json", "--skip-git-repo-check", "-"}));
  // The model goes before the final "-", which stays last.
  EXPECT_EQ(codex_args(" gpt-5 "), Args({"exec", "--json", "--skip-git-repo-check", "-m", "gpt-5", "-"}));
  EXPECT_EQ(devin_args(), Args({"-p", "--respect-workspace-trust", "false"}));

  struct Case {
    const char* settings;   // TOLVA_AGY_SETTINGS, nullptr: unset
    const char* allowed;    // TOLVA_AGY_ALLOWED_MCPS
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, R"J({"permissions":{"allow":["tolvachat/*"],"deny":["mcp(*)"]}})J"},
      {nullptr, " a , ,b", R"J({"permissions":{"allow":["a","b"],"deny":["mcp(*)"]}})J"},
      {nullptr, "", R"J({"permissions":{"allow":[],"deny":["mcp(*)"]}})J"},
      {"", "ignored", ""},
      {"{custom}", "ignored", "{custom}"},
  };
  for (const auto& c : cases) {
    ScopedEnv s("TOLVA_AGY_SETTINGS", c.settings);
    ScopedEnv a("TOLVA_AGY_ALLOWED_MCPS", c.allowed);
    EXPECT_EQ(build_agy_args("the prompt", std::nullopt),
              Args({"-p", "the prompt", "--output-format", "stream-json", "--print-timeout", "120s",
                    "--settings", c.expected}));
  }
  ScopedEnv s("TOLVA_AGY_SETTINGS", "x");
  EXPECT_EQ(build_agy_args("p", " m ").back(), "m");
  // The prompt travels as an argument, which a NUL would cut short: the rest must still arrive.
  const std::string with_nul("вопрос\0и его конец", sizeof("вопрос\0и его конец") - 1);
  // The string above is built with its size because a constructor without one would stop at the
  // NUL. The NUL turns into U+FFFD, and the words after it are kept.
  EXPECT_EQ(build_agy_args(with_nul, std::nullopt)[1], "вопрос\uFFFDи его конец");
}

TEST(OfficeConfig, NamesTheServerAndTheShellsKeyStore) {
  struct Case {
    const char* keystore;
    json env;
  };
  // A blank key store counts as unset and leaves env empty; other values are handed on by name.
  const Case cases[] = {
      {nullptr, json::object()},
      {"   ", json::object()},
      {"dev-file", {{"TOLVA_KEYSTORE", "dev-file"}}},
      {"os", {{"TOLVA_KEYSTORE", "os"}}},
  };
  for (const auto& c : cases) {
    ScopedEnv k("TOLVA_KEYSTORE", c.keystore);
    // The byte 0xff is not valid UTF-8, and the JSON library refuses to write such a string. It is
    // expected back as EF BF BD, the encoding of U+FFFD.
    json config = build_office_mcp_server_config(std::string("/w/r\xff"), "/w/p", "/bin/tolva-office-tools");
    json expected = {{"mcpServers",
                      {{"tolva-office",
                        {{"args", {"--root", "/w/r\xEF\xBF\xBD", "--persona-dir", "/w/p"}},
                         {"command", "/bin/tolva-office-tools"},
                         {"env", c.env}}}}}};
    EXPECT_EQ(config, expected) << (c.keystore ? c.keystore : "unset");
  }
}

TEST(OfficeConfig, PreparesTheClaudeArguments) {
  ScopedEnv k("TOLVA_KEYSTORE", "dev-file");
  TempWorkspace ws;
  fs::path persona = ws.path("personas/ivra");
  fs::create_directories(persona);
  fs::path server = ws.write("bin/tolva-office-tools", "");
  ServerLocator found = [&] { return std::optional<fs::path>(server); };
  ServerLocator missing = [] { return std::optional<fs::path>(); };

  // This has to run before identity.yaml is written below: the folder is not yet a persona, so the
  // list is empty and nothing is created in it.
  EXPECT_TRUE(prepare_claude_office_mcp_args(ws.root(), persona, found).empty());
  EXPECT_FALSE(fs::exists(persona / "shell-home")) << "wrote something without identity.yaml";

  ws.write("personas/ivra/identity.yaml", "name: ivra\n");
  // The persona is complete now, and the missing server alone is enough to give an empty list.
  EXPECT_TRUE(prepare_claude_office_mcp_args(ws.root(), persona, missing).empty());

  fs::path file = persona / "shell-home" / "mcp-office.json";
  auto args = prepare_claude_office_mcp_args(ws.root(), persona, found);
  EXPECT_EQ(args, Args({"--mcp-config", file.string(), "--allowedTools", "mcp__tolva-office__*"}));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  std::string text = ws.read("personas/ivra/shell-home/mcp-office.json");
  // The file is indented by two spaces and ends without a newline.
  EXPECT_EQ(text.substr(0, 20), "{\n  \"mcpServers\": {\n");
  EXPECT_NE(text.back(), '\n');

  ScopedEnv k2("TOLVA_KEYSTORE", "os");
  prepare_claude_office_mcp_args(ws.root(), persona, found);
  // The second call must rewrite the file that is already there; one kept from the first call
  // would still name dev-file.
  EXPECT_EQ(json::parse(ws.read("personas/ivra/shell-home/mcp-office.json")),
            build_office_mcp_server_config(ws.root(), persona, server));
}

}  // namespace
}  // namespace tolva::agents
