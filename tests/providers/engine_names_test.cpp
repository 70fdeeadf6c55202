// Engine families, Yandex model URIs, fallback-list items and the key lookup.
#include <gtest/gtest.h>

#include "engine_workspace.h"
#include "keystore/keystore.h"
#include "providers/engine_names.h"
#include "providers/fallback_chain.h"
#include "providers/provider_keys.h"

namespace tolva::providers {
namespace {

// Names are trimmed and lower-cased before they are matched, and an unknown name becomes its own
// family in that form. Whether a model suffix matters depends on the engine: codex:o4-mini falls
// under codex, while openai:gpt-4o and gemini:x stay apart from openai and gemini. The fallback
// chain tests build on these differences.
TEST(EngineFamily, NamesMapOntoTheirFamilies) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" Claude:Sonnet ", "claude"},
      {"claude-duplex", "claude"},
      {"claude-duplex:opus", "claude-duplex:opus"},  // not "claude:": a family of its own
      {"CODEX-APP-SERVER", "codex"},
      {"codex-app-server:o3", "codex-app-server:o3"},
      {"codex:o4-mini", "codex"},
      {"gemini-agy", "agy"},
      {"Gemini-ACP", "gemini"},
      {"gemini:x", "gemini:x"},
      {"devin:anything", "devin"},
      {"memory-only", "memory"},
      {"dsh", "deepseek"},
      {"deepseek:deepseek-reasoner", "deepseek"},
      {"timeweb:x", "timeweb"},
      {"kavra:", "kavra"},
      {"yandex:gpt://f/m", "yandex"},
      {"openai", "openai"},
      {"openai:gpt-4o", "openai:gpt-4o"},
      {" ECHO ", "echo"},
      {"", ""},
      {"Mystery Model", "mystery model"},
  };
  for (const auto& [name, family] : cases) EXPECT_EQ(provider_engine_family(name), family) << name;
}

TEST(YandexModelUri, ShortNamesGoUnderTheFolderAndUrisStayAsTheyAre) {
  struct Case {
    std::string model, expected;
  };
  const std::vector<Case> cases = {
      {"", "gpt://f/qwen4-35b-a3b/latest"},
      {"   ", "gpt://f/qwen4-35b-a3b/latest"},
      {"yandexgpt", "gpt://f/yandexgpt/latest"},
      {" yandexgpt/rc ", "gpt://f/yandexgpt/rc"},
      {"/yandexgpt/", "gpt://f/yandexgpt/latest"},
      {"gpt://abc/yandexgpt/rc", "gpt://abc/yandexgpt/rc"},
      {"emb://abc/text-search-doc/latest", "emb://abc/text-search-doc/latest"},
      {"/", "gpt://f//latest"},
      {"GPT://x", "gpt://f/GPT://x"},  // the scheme test is case-sensitive
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_yandex_model_uri(c.model, "f"), c.expected) << c.model;
}

TEST(FallbackList, SplitsAtCommasOnlyAndDropsEmptyItems) {
  using List = std::vector<std::string>;
  // An item of nothing but spaces is dropped like an empty one. The parser keeps echo and memory;
  // it is the chain builder that treats those names specially.
  EXPECT_EQ(parse_fallback_list("yandex,,codex, ,echo,memory,deepseek"),
            (List{"yandex", "codex", "echo", "memory", "deepseek"}));
  EXPECT_EQ(parse_fallback_list(" yandex ,\tdeepseek\n"), (List{"yandex", "deepseek"}));
  // A semicolon is no separator, so the whole text remains one item.
  EXPECT_EQ(parse_fallback_list("yandex;codex"), (List{"yandex;codex"}));
  EXPECT_TRUE(parse_fallback_list("").empty());
  EXPECT_TRUE(parse_fallback_list(" , ,").empty());
}

}  // namespace
}  // namespace tolva::providers

namespace tolva::providers {
namespace {

// A KeyLookup remembers what it read, so one decision sees the same key from start to end even if
// the store changes meanwhile.
TEST(KeyLookup, AsksTheKeyStoreOncePerSlotAndDecision) {
  testing::EngineWorkspace ws;
  ws.store("providers/kavra-key", "k-1");
  KeyLookup keys(ws.root(), "ava");
  ASSERT_EQ(keys.value("providers/kavra-key"), "k-1");
  // The key is deleted behind the lookup's back; whatever `keys` still returns after this can only
  // come from its memory.
  ASSERT_TRUE(keystore::remove(ws.root(), "providers/kavra-key"));
  EXPECT_EQ(keys.value("providers/kavra-key"), "k-1") << "the second question is answered from the first read";
  // The helper works through the same lookup, so it too still finds the deleted key.
  EXPECT_TRUE(has_kavra_key(keys, KeyRule::kCatalogue));
  KeyLookup next(ws.root(), "ava");
  EXPECT_EQ(next.value("providers/kavra-key"), std::nullopt) << "a new decision reads afresh";
}

}  // namespace
}  // namespace tolva::providers
