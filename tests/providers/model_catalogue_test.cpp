// The model catalogue's readiness from keys, environment and agent programs, and models_match.
#include <gtest/gtest.h>

#include "engine_workspace.h"
#include "providers/engine_names.h"
#include "providers/http_model.h"
#include "providers/model_catalogue.h"

namespace tolva::providers {
namespace {

using testing::EngineWorkspace;

// Catalogue order matters here: the first test compares the list with these ids index by index,
// and the carrier test uses their count as the base size.
const std::vector<std::string> kIds = {"kavra",     "yandex", "gemini-agy", "claude-print",
                                       "claude-opus", "codex", "devin-acp",  "openai",
                                       "deepseek",  "memory", "echo"};

// Keeps the catalogue's order, so comparing the result with an expected vector checks the order of
// the ready entries as well as which ones are ready.
std::vector<std::string> available_ids(const std::vector<AvailableModel>& list) {
  std::vector<std::string> ids;
  for (const auto& m : list) {
    if (m.available) ids.push_back(m.id);
  }
  return ids;
}

// Returns a reference into the caller's list, so that list must outlive it. An absent id records a
// non-fatal failure and yields a static empty entry, which keeps the reference valid and lets the
// remaining checks run.
const AvailableModel& find(const std::vector<AvailableModel>& list, std::string_view id) {
  for (const auto& m : list) {
    if (m.id == id) return m;
  }
  static const AvailableModel none;
  ADD_FAILURE() << "no entry " << id;
  return none;
}

TEST(ModelCatalogue, NothingConfiguredLeavesOnlyMemoryAndEcho) {
  EngineWorkspace ws;
  const auto list = list_available_models(ws.root(), "ava", ws.search());
  // Fatal on purpose: the loop below indexes kIds by the list's size, and a longer list would read
  // past its end.
  ASSERT_EQ(list.size(), kIds.size());
  for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].id, kIds[i]);
  EXPECT_EQ(available_ids(list), (std::vector<std::string>{"memory", "echo"}));

  // One status text per catalogue id. The entries that are not ready say what is lacking, while
  // memory and echo carry a descriptive status although they are available.
  const std::vector<std::pair<std::string, std::string>> missing = {
      {"kavra", "введите ключ Кавра.Radiz в настройках"},
      {"yandex", "введите API-ключ Yandex Cloud в настройках"},
      {"gemini-agy", "agy не найден"},
      {"claude-print", "claude не найден"},
      {"claude-opus", "claude не найден"},
      {"codex", "codex не найден"},
      {"devin-acp", "devin не найден"},
      {"openai", "введите ключ OpenAI в окне"},
      {"deepseek", "нужен ключ DEEPSEEK_API_KEY или в окне настроек"},
      {"memory", "офлайн-режим строго по фактам памяти"},
      {"echo", "встроенный тестовый режим"},
  };
  for (const auto& [id, status] : missing) EXPECT_EQ(find(list, id).status, status) << id;

  // With nothing configured, the Yandex model URIs are built on the default folder, in this order.
  const AvailableModel& yandex = find(list, "yandex");
  const std::string folder(kYandexDefaultFolder);
  EXPECT_EQ(yandex.models, (std::vector<std::string>{"gpt://" + folder + "/qwen4-35b-a3b/latest",
                                                     "gpt://" + folder + "/deepseek-v4.1-flash/latest",
                                                     "gpt://" + folder + "/qwen3.6-35b-a3b/latest"}));
  EXPECT_EQ(find(list, "claude-print").kind, "claude-stream");
  EXPECT_EQ(find(list, "codex").models, (std::vector<std::string>{"gpt-6.1-sol", "o3"}));
}

TEST(ModelCatalogue, ReadinessFollowsKeysEnvironmentAndPrograms) {
  // One setup and its outcome: stored holds account and value pairs for the key store, env holds
  // variables, agents holds program names, and available lists the ready ids in catalogue order.
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> stored;
    std::vector<std::pair<const char*, const char*>> env;
    std::vector<std::string> agents;
    std::vector<std::string> available;
  };
  // Both bases are built from the host constants, so the cases follow a change of host. The
  // Timeweb one puts the host under an "ai." subdomain.
  const std::string access_base_yandex = "https://" + std::string(kYandexApiHost) + "/v1";
  const std::string access_base_timeweb = "https://ai." + std::string(kTimewebHost) + "/v1";
  // The access key readies one entry at most, and the access base picks it: no base or an
  // unrecognised one gives kavra, the Yandex host gives yandex, and the Timeweb host gives none.
  // Blank variables count as unset. KAVRA_API_KEY does not ready kavra, though a stored kavra-key
  // does. One program can ready several entries, as claude does for claude-print and claude-opus.
  const std::vector<Case> cases = {
      {"access key alone: the gateway", {{"providers/tolva-access-key", "k"}}, {}, {}, {"kavra", "memory", "echo"}},
      {"access key from the environment", {}, {{"TOLVA_ACCESS_KEY", "k"}}, {}, {"kavra", "memory", "echo"}},
      {"blank access key variable", {}, {{"TOLVA_ACCESS_KEY", "  "}}, {}, {"memory", "echo"}},
      {"access base on Yandex",
       {{"providers/tolva-access-key", "k"}, {"providers/tolva-access-base", access_base_yandex}},
       {}, {}, {"yandex", "memory", "echo"}},
      {"access base on Timeweb",
       {{"providers/tolva-access-key", "k"}, {"providers/tolva-access-base", access_base_timeweb}},
       {}, {}, {"memory", "echo"}},
      {"other access base", {{"providers/tolva-access-key", "k"}, {"providers/tolva-access-base", "https://x.example/v1"}},
       {}, {}, {"kavra", "memory", "echo"}},
      {"gateway key", {{"providers/kavra-key", "k"}}, {}, {}, {"kavra", "memory", "echo"}},
      {"gateway variable is not enough", {}, {{"KAVRA_API_KEY", "k"}}, {}, {"memory", "echo"}},
      {"Yandex variable", {}, {{"YANDEX_API_KEY", "k"}}, {}, {"yandex", "memory", "echo"}},
      {"blank OpenAI variable", {}, {{"OPENAI_API_KEY", " \t"}}, {}, {"memory", "echo"}},
      {"OpenAI variable", {}, {{"OPENAI_API_KEY", "sk"}}, {}, {"openai", "memory", "echo"}},
      {"speech OpenAI key", {{"stt/openai-key", "sk"}}, {}, {}, {"openai", "memory", "echo"}},
      {"persona key: DeepSeek", {{"ava/model-key", "k"}}, {}, {}, {"deepseek", "memory", "echo"}},
      {"DeepSeek variable", {}, {{"DEEPSEEK_API_KEY", "k"}}, {}, {"deepseek", "memory", "echo"}},
      {"agents",
       {},
       {},
       {"agy", "claude", "codex", "devin"},
       {"gemini-agy", "claude-print", "claude-opus", "codex", "devin-acp", "memory", "echo"}},
      {"claude only", {}, {}, {"claude"}, {"claude-print", "claude-opus", "memory", "echo"}},
  };
  for (const Case& c : cases) {
    // A new workspace for each case, because the expected lists hold only if no key, variable or
    // agent carries over from the case before.
    EngineWorkspace ws;
    for (const auto& [account, value] : c.stored) ws.store(account, value);
    for (const auto& [name, value] : c.env) ws.set_env(name, value);
    for (const auto& agent : c.agents) ws.add_agent(agent);
    // The persona name passed here has to match the prefix of the "ava/model-key" account, or the
    // persona key case would not find its key.
    EXPECT_EQ(available_ids(list_available_models(ws.root(), "ava", ws.search())), c.available) << c.name;
  }
}

// The stored name is compared with the ids as a whole: "openai" and "echo" add nothing, but
// "claude" and "openai:gpt-5" do, even though related entries exist. An added entry goes last, so
// the list grows from 11 to 12 and back() is the carrier.
TEST(ModelCatalogue, StoredEngineNameOfNoKnownIdAddsACarrierEntry) {
  struct Case {
    std::string stored;
    bool added;
  };
  for (const Case& c : std::vector<Case>{{"openai", false}, {"claude", true}, {"openai:gpt-5", true},
                                         {"memory-only", true}, {"echo", false}}) {
    EngineWorkspace ws;
    ws.store("ava/model-name", c.stored);
    const auto list = list_available_models(ws.root(), "ava", ws.search());
    ASSERT_EQ(list.size(), kIds.size() + (c.added ? 1 : 0)) << c.stored;
    if (!c.added) continue;
    const AvailableModel& carrier = list.back();
    EXPECT_EQ(carrier.id, c.stored);
    EXPECT_EQ(carrier.title, c.stored);
    EXPECT_EQ(carrier.summary, "Носитель · " + c.stored);
    EXPECT_EQ(carrier.category, "carrier");
    EXPECT_EQ(carrier.models, std::vector<std::string>{c.stored});
    EXPECT_EQ(carrier.status, "из носителя персоны");
    // No persona key is stored in this workspace, so the carrier entry is listed but not ready.
    // The block after the loop adds the key and expects the opposite.
    EXPECT_FALSE(carrier.available);
  }

  EngineWorkspace ws;
  ws.store("ava/model-name", "claude");
  ws.store("ava/model-key", "k");
  EXPECT_TRUE(list_available_models(ws.root(), "ava", ws.search()).back().available);
}

// An OpenAI key is stored, yet openai must drop out once the key store backend is unknown. The
// listing still succeeds, and codex stays ready because it depends on its program and not on a
// key.
TEST(ModelCatalogue, AnUnreadableKeyStoreMakesKeyedEntriesUnavailable) {
  EngineWorkspace ws;
  ws.store("providers/openai-key", "sk");
  ws.set_env("TOLVA_KEYSTORE", "no-such-backend");
  ws.add_agent("codex");
  EXPECT_EQ(available_ids(list_available_models(ws.root(), "ava", ws.search())),
            (std::vector<std::string>{"codex", "memory", "echo"}));
}

TEST(ModelsMatch, ObservedModelsAgainstChosenEngines) {
  struct Case {
    std::optional<std::string> expected;
    std::string observed;
    bool match;
  };
  // A missing or blank expectation, or an empty observation, matches. Case and outer blanks are
  // ignored. Claude engines accept their model families, so "claude-opus" rejects a sonnet, and
  // codex accepts both gpt and o4 names. After "openai:" either name may be a prefix of the other:
  // gpt-4o matches gpt-4o-2024 in both directions, but gpt-5 does not match gpt-4o. Plain "openai"
  // does not match gpt-4o, while "agy" accepts even "claude".
  const std::vector<Case> cases = {
      {std::nullopt, "anything", true},
      {"claude", "", true},
      {"  ", "gpt-4o", true},
      {"claude", "claude-sonnet-5-5", true},
      {"claude-print", " Opus-5 ", true},
      {"claude", "gpt-4o", false},
      {"claude-opus", "claude-sonnet-5-5", false},
      {"claude-duplex", "sonnet", false},
      {"codex", "o4-mini", true},
      {"codex-app-server", "GPT-6.1-sol", true},
      {"codex", "claude", false},
      {"agy", "claude", true},
      {"gemini-agy", "gemini-4-hydrogen", true},
      {"openai", "gpt-4o", false},
      {"openai:gpt-4o", "gpt-4o-2024", true},
      {"openai:gpt-4o-2024", "gpt-4o", true},
      {"openai: GPT-4O ", "gpt-4o", true},
      {"openai:gpt-5", "gpt-4o", false},
      {"claude:", "x", false},
      {":", "x", true},
      {"gemini-acp", "gemini-2.5", false},
      {"deepseek", "DeepSeek-chat", true},
  };
  for (const Case& c : cases) {
    // The view points into the string held by the case, which outlives the call. It stays empty
    // when the case expects nothing, so nullopt reaches models_match as such.
    std::optional<std::string_view> expected;
    if (c.expected) expected = *c.expected;
    EXPECT_EQ(models_match(expected, c.observed), c.match)
        << (c.expected ? *c.expected : "(none)") << " / " << c.observed;
  }
}

}  // namespace
}  // namespace tolva::providers
