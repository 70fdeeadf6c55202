// The order of engines a persona's turn tries.
#include <gtest/gtest.h>

#include "engine_workspace.h"
#include "providers/fallback_chain.h"

namespace tolva::providers {
namespace {

using testing::EngineWorkspace;
using Chain = std::vector<std::string>;

// Every catalogue entry ready: all four agents, a key for each API.
void make_everything_ready(EngineWorkspace& ws) {
  // The scripts only have to exist under these names in the agents folder; the API engines count
  // as ready through their stored keys.
  for (const char* agent : {"agy", "claude", "codex", "devin"}) ws.add_agent(agent);
  ws.store("providers/kavra-key", "k");
  ws.store("providers/yandex-key", "k");
  ws.store("providers/openai-key", "k");
  ws.store("providers/deepseek-key", "k");
}

// The first engine is the override, else the stored model name, else the first ready engine, and a
// blank override counts as none. Ready engines of other families follow, with memory at the end.
// Echo and memory-only are complete chains in themselves, even when an agent is installed.
TEST(FallbackChain, PrimaryComesFromOverrideStoredNameOrFirstReadyEngine) {
  struct Case {
    std::string name;
    std::optional<std::string> override_name;
    std::optional<std::string> stored_name;
    std::vector<std::string> agents;
    Chain chain;
  };
  // The last two rows differ by family. claude-duplex:opus is a family of its own, so claude-print
  // still follows it; claude:opus belongs to claude, so claude-print is left out and codex comes
  // next.
  const std::vector<Case> cases = {
      {"nothing at all", std::nullopt, std::nullopt, {}, {"memory"}},
      {"blank override, nothing stored", "   ", std::nullopt, {}, {"memory"}},
      {"claude installed", std::nullopt, std::nullopt, {"claude"}, {"claude-print", "memory"}},
      {"stored name", std::nullopt, "deepseek", {}, {"deepseek", "memory"}},
      {"override beats the stored name", " openai ", "deepseek", {}, {"openai", "memory"}},
      {"echo override", " ECHO ", "deepseek", {"claude"}, {"echo"}},
      {"memory-only", "memory-only", std::nullopt, {"claude"}, {"memory"}},
      {"stored echo", std::nullopt, "echo", {"codex"}, {"echo"}},
      {"different family of the same agent", "claude-duplex:opus", std::nullopt, {"claude"},
       {"claude-duplex:opus", "claude-print", "memory"}},
      {"same family as the ready agent", "claude:opus", std::nullopt, {"claude", "codex"},
       {"claude:opus", "codex", "memory"}},
  };
  for (const Case& c : cases) {
    // A workspace for each case keeps stored names and agents from leaking into the next one.
    EngineWorkspace ws;
    if (c.stored_name) ws.store("ava/model-name", *c.stored_name);
    for (const auto& agent : c.agents) ws.add_agent(agent);
    std::optional<std::string_view> override_name;
    // The view points into `cases`, which outlives the call.
    if (c.override_name) override_name = *c.override_name;
    EXPECT_EQ(build_fallback_chain(ws.root(), "ava", override_name, ws.search()), c.chain) << c.name;
  }
}

TEST(FallbackChain, EveryReadyEngineOncePerFamily) {
  EngineWorkspace ws;
  make_everything_ready(ws);
  // With openai in front, the ready openai entry is dropped from its later place, because its
  // family is already in the chain.
  EXPECT_EQ(build_fallback_chain(ws.root(), "ava", "openai", ws.search()),
            (Chain{"openai", "kavra", "yandex", "gemini-agy", "claude-print", "codex", "devin-acp", "deepseek",
                   "memory"}));
  // openai:gpt-5 is a separate family, so plain openai comes back between devin-acp and deepseek.
  EXPECT_EQ(build_fallback_chain(ws.root(), "ava", "openai:gpt-5", ws.search()),
            (Chain{"openai:gpt-5", "kavra", "yandex", "gemini-agy", "claude-print", "codex", "devin-acp",
                   "openai", "deepseek", "memory"}));
}

TEST(FallbackChain, UserListComesBeforeReadyEngines) {
  struct Case {
    std::string list;
    Chain chain;
  };
  // Echo is dropped from a user list, and a listed memory keeps its place without being added
  // again at the end. Of two names in one family the first wins, in its own spelling: Yandex:x
  // shuts out YANDEX, and dsh shuts out deepseek.
  const std::vector<Case> cases = {
      {"yandex,,codex, ,echo,memory,deepseek", {"claude", "yandex", "codex", "memory", "deepseek"}},
      {"Yandex:x,YANDEX", {"claude", "Yandex:x", "memory"}},
      {"yandex;codex", {"claude", "yandex;codex", "memory"}},
      {"claude-opus, dsh, deepseek", {"claude", "dsh", "memory"}},
      {"", {"claude", "memory"}},
  };
  for (const Case& c : cases) {
    EngineWorkspace ws;
    ws.store("ava/model-name", "claude");
    if (!c.list.empty()) ws.store("ava/fallback-models", c.list);
    EXPECT_EQ(build_fallback_chain(ws.root(), "ava", std::nullopt, ws.search()), c.chain) << c.list;
  }

  // The installed codex agent adds nothing here, since codex:o3 from the list already covers its
  // family.
  EngineWorkspace ws;
  ws.add_agent("codex");
  ws.store("ava/fallback-models", "deepseek, codex:o3");
  EXPECT_EQ(build_fallback_chain(ws.root(), "ava", "kavra", ws.search()),
            (Chain{"kavra", "deepseek", "codex:o3", "memory"}));
}

TEST(FallbackChain, AnUnreadableKeyStoreStillGivesAChain) {
  EngineWorkspace ws;
  ws.store("ava/model-name", "deepseek");
  ws.add_agent("codex");
  // The values are stored before the backend is made invalid, because saving needs a working one.
  // The stored deepseek can then no longer be read, so the chain starts with codex, which is found
  // through the search folder and not the key store.
  ws.set_env("TOLVA_KEYSTORE", "no-such-backend");
  EXPECT_EQ(build_fallback_chain(ws.root(), "ava", std::nullopt, ws.search()), (Chain{"codex", "memory"}));
  EXPECT_EQ(build_fallback_chain(ws.root(), "ava", "yandex", ws.search()), (Chain{"yandex", "codex", "memory"}));
}

}  // namespace
}  // namespace tolva::providers
