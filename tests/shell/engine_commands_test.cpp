// tolva_set_engine through tolva-command-driver: the selector stored for a choice, the effective
// engine answered and sent on "tolva-event", echo falling back to the keys' default, and the
// refusals (no data root above the persona, a key store that cannot write).
#include <gtest/gtest.h>

#include "app/core_commands.h"
#include "app/engine_commands.h"
#include "app/shell_state.h"
#include "keystore/keystore.h"
#include "platform/headless_window.h"
#include "shell_fixture.h"
#include "support/temp_workspace.h"

namespace tolva::shell {
namespace {

using nlohmann::json;
using testing::DriverProcess;
using testing::SeededRoot;
using tolva::testing::ScopedEnv;

// Reads the slot straight from the root the driver writes to. Two layers come back: a failed read,
// which fails the test here, and a successful read of an empty slot, which is nullopt. Without the
// EXPECT the two would look the same to the caller.
std::optional<std::string> stored_selector(const fs::path& root) {
  auto value = keystore::read_full(root, "vela/model-name");
  EXPECT_TRUE(value) << value.error();
  return value ? *value : std::nullopt;
}

TEST(SetEngine, StoresTheSelectorAndTellsThePageTheEffectiveChoice) {
  ScopedEnv openai("OPENAI_API_KEY", nullptr);
  ScopedEnv access("TOLVA_ACCESS_KEY", nullptr);
  ScopedEnv kavra("KAVRA_API_KEY", nullptr);
  ScopedEnv yandex("YANDEX_API_KEY", nullptr);
  ScopedEnv deepseek("DEEPSEEK_API_KEY", nullptr);
  ScopedEnv path("PATH", "/usr/bin:/bin");  // no agent programs
  SeededRoot seeded;
  // Started after the variables above are set, since a child process takes its environment at
  // launch.
  DriverProcess driver(seeded.root());

  struct Case {
    json args;
    std::optional<std::string> stored;
    std::string engine, model;
  };
  // The cases share one driver and one root, so each choice replaces the one before. " Claude " is
  // trimmed and lowercased; openai without a model is stored with its default, as openai:gpt-4o;
  // an unknown engine leaves just the model name, which resolves to dsh; a null model counts as
  // none. The last case ignores its model and empties the slot that held "deepseek".
  const std::vector<Case> cases = {
      {{{"engine", " Claude "}}, "claude", "claude", "claude-sonnet-5-5"},
      {{{"engine", "openai"}}, "openai:gpt-4o", "openai", "gpt-4o"},
      {{{"engine", "openai"}, {"model", " gpt-5 "}}, "openai:gpt-5", "openai", "gpt-5"},
      {{{"engine", "mystery"}, {"model", "my-model"}}, "my-model", "dsh", "my-model"},
      {{{"engine", "dsh"}, {"model", nullptr}}, "deepseek", "dsh", "deepseek/deepseek-flash"},
      {{{"engine", "echo"}, {"model", "x"}}, std::nullopt, "echo", "echo"},  // no keys: echo again
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    json answer = driver.call("tolva_set_engine", c.args, ++id);
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_EQ(answer["ok"].dump(), json({{"engine", c.engine}, {"model", c.model}}).dump());
    EXPECT_EQ(stored_selector(seeded.root()), c.stored);
    json event = driver.event("model");
    ASSERT_FALSE(event.is_null());
    EXPECT_EQ(event["event"], "tolva-event");
    EXPECT_EQ(event["payload"].dump(),
              json({{"configuredModel", c.model}, {"engine", c.engine}, {"model", c.model}, {"t", "model"}}).dump());
    EXPECT_EQ(driver.call("tolva_init", json::object(), ++id)["ok"]["engine"], c.engine) << "the snapshot agrees";
  }

  // Echo removes the choice, so the persona falls back to the default of its keys.
  ASSERT_TRUE(keystore::save(seeded.root(), "providers/kavra-key", "k-1"));
  // Stores a choice again, because the last case left the slot empty and echo would have nothing
  // to remove. The kavra key was saved while the driver was running, and the fallback already sees
  // it.
  ASSERT_TRUE(driver.call("tolva_set_engine", {{"engine", "codex"}}, ++id).contains("ok"));
  json fallback = driver.call("tolva_set_engine", {{"engine", "echo"}}, ++id);
  EXPECT_EQ(fallback["ok"]["engine"], "kavra");
  EXPECT_EQ(fallback["ok"]["model"], "qwen4-35b-a3b");
  EXPECT_EQ(stored_selector(seeded.root()), std::nullopt);

  json missing = driver.call("tolva_set_engine", {{"model", "x"}}, ++id);
  EXPECT_NE(missing["err"].get<std::string>().find("`engine` for command `tolva_set_engine`"), std::string::npos);
  driver.finish();
}

TEST(SetEngine, RefusalsStoreNothingAndSendNoEvent) {
  ScopedEnv keystore_env("TOLVA_KEYSTORE", "test-file");
  tolva::testing::TempWorkspace ws;
  HeadlessWindow window;
  ThreadPool pool(1);
  CommandTable table = shell_command_table();
  // Runs the command in process with a fresh dispatcher. The callback writes to a local by
  // reference, so the answer has to arrive before dispatch returns. If none came, the placeholder
  // body would fail the comparison with kNoPersonasRoot.
  auto run = [&](ShellState& state) {
    Dispatcher dispatcher(table, CommandContext{&state, &window, &pool});
    Answer answer{false, "<no answer>"};
    dispatcher.dispatch("tolva_set_engine", jsonio::parse(R"({"engine":"claude"})").value(),
                        [&](const Answer& a) { answer = a; });
    return answer;
  };

  // A bare relative "vela" has no personas folder above it, so no data root can be found.
  ShellState rootless = make_shell_state(ShellStateInit{"vela"});
  Answer no_root = run(rootless);
  EXPECT_FALSE(no_root.ok);
  EXPECT_EQ(no_root.body, kNoPersonasRoot);

  // A folder where the slot's file goes: the key store cannot write the selector.
  fs::create_directories(ws.root() / ".test-keys" / "vela_model-name.key" / "x");
  // Here the root is the workspace, and the slot vela/model-name maps to the file
  // vela_model-name.key, whose place the folder has taken.
  ShellState blocked = make_shell_state(ShellStateInit{ws.root() / "personas" / "vela"});
  Answer failed = run(blocked);
  EXPECT_FALSE(failed.ok);
  EXPECT_FALSE(failed.body.empty());
  // Both runs share this window, so the check covers both refusals.
  EXPECT_TRUE(window.events().empty()) << "no event after a refusal";
}

}  // namespace
}  // namespace tolva::shell
