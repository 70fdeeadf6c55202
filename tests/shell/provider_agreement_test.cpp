// Every reader of provider keys and engine names against the others: for each combination of
// stored keys and provider variables, the settings' key status, the model list, the fallback
// chain, the default model, the quota's economy model and provider resolution must agree; for
// each engine name, resolution, the warm pool, the families and the shell's model selector must
// agree. And one host test of Yandex Cloud for the key check and the HTTP model.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/key_save.h"
#include "app/key_status.h"
#include "app/model_choice.h"
#include "engines/resolve_provider.h"
#include "engines/warm_providers.h"
#include "keystore/keystore.h"
#include "providers/engine_names.h"
#include "providers/fallback_chain.h"
#include "providers/http_model.h"
#include "providers/model_catalogue.h"
#include "providers/provider_keys.h"
#include "quota/routing.h"
#include "support/fake_http_server.h"
#include "support/fake_path.h"
#include "support/temp_workspace.h"

namespace tolva::shell {
namespace {

using nlohmann::json;
using tolva::testing::ScopedEnv;
using tolva::testing::TempWorkspace;

constexpr const char* kPersona = "vela";

// A data root with a file key store, a home, an agents folder as the whole PATH, and none of the
// machine's provider variables.
class Root {
 public:
  Root() {
    fs::create_directories(ws_.path("home"));
    fs::create_directories(ws_.path("agents"));
    fs::create_directories(ws_.path("personas") / kPersona);
    env_.push_back(std::make_unique<ScopedEnv>("TOLVA_KEYSTORE", "test-file"));
    env_.push_back(std::make_unique<ScopedEnv>("HOME", ws_.path("home").c_str()));
    env_.push_back(std::make_unique<ScopedEnv>("PATH", ws_.path("agents").c_str()));
    for (const char* name : {"OPENAI_API_KEY", "TOLVA_OPENAI_BASE_URL", "KAVRA_API_KEY", "TOLVA_ACCESS_KEY",
                             "YANDEX_API_KEY", "YANDEX_FOLDER_ID", "DEEPSEEK_API_KEY", "TOLVA_WARM_DAEMON"}) {
      env_.push_back(std::make_unique<ScopedEnv>(name, nullptr));
    }
  }
  ~Root() {
    while (!env_.empty()) env_.pop_back();
  }

  const fs::path& root() const { return ws_.root(); }
  fs::path home() const { return ws_.path("home"); }
  fs::path persona_dir() const { return ws_.path("personas") / kPersona; }
  BinarySearch search() const { return BinarySearch{{ws_.path("agents")}}; }

  void store(const std::string& account, const std::string& value) const {
    auto saved = keystore::save(root(), account, value);
    ASSERT_TRUE(saved) << account << ": " << saved.error();
  }
  void set_env(const char* name, const char* value) { env_.push_back(std::make_unique<ScopedEnv>(name, value)); }
  void add_agents() const {
    for (const char* agent : {"claude", "codex", "agy", "gemini", "devin"}) {
      tolva::testing::write_script(ws_.path("agents") / agent, "exit 0\n");
    }
  }

 private:
  TempWorkspace ws_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

Result<engines::ResolvedProvider> resolve(const Root& r, std::string_view name) {
  return engines::resolve_provider(r.root(), kPersona, name, engines::EngineOptions{r.search(), {}});
}

const providers::HttpModel* http_of(const engines::ResolvedProvider& resolved) {
  return dynamic_cast<const providers::HttpModel*>(resolved.provider.get());
}

struct KeySetup {
  std::string name;
  std::map<std::string, std::string> slots;
  std::map<std::string, std::string> env;
};

std::vector<KeySetup> key_setups() {
  const std::string access = "providers/tolva-access-key";
  const std::string access_base = "providers/tolva-access-base";
  return {
      {"nothing", {}, {}},
      {"kavra slot", {{"providers/kavra-key", "k"}}, {}},
      {"kavra variable", {}, {{"KAVRA_API_KEY", "k"}}},
      {"kavra variable blank", {}, {{"KAVRA_API_KEY", " "}}},
      {"access key alone", {{access, "a"}}, {}},
      {"access variable", {}, {{"TOLVA_ACCESS_KEY", "a"}}},
      {"access on its gateway", {{access, "a"}, {access_base, "https://gateway.kavra-radiz.ru/v1"}}, {}},
      {"access on the model endpoint of Yandex Cloud", {{access, "a"}, {access_base, "https://llm.api.cloud.yandex.net/v1"}}, {}},
      {"access on another host of Yandex Cloud",
       {{access, "a"}, {access_base, "https://foundation.api.cloud.yandex.net/v1"}}, {}},
      {"access on Timeweb AI", {{access, "a"}, {access_base, "https://agent.timeweb.cloud/v1"}}, {}},
      {"yandex slot", {{"providers/yandex-key", "y"}}, {}},
      {"yandex variable", {}, {{"YANDEX_API_KEY", "y"}}},
      {"yandex variable blank", {}, {{"YANDEX_API_KEY", "\t"}}},
      {"deepseek slot", {{"providers/deepseek-key", "d"}}, {}},
      {"deepseek slot on Timeweb AI",
       {{"providers/deepseek-key", "d"}, {"vela/model-base", "https://agent.timeweb.cloud/v1"}}, {}},
      {"deepseek variable", {}, {{"DEEPSEEK_API_KEY", "d"}}},
      {"deepseek variable blank", {}, {{"DEEPSEEK_API_KEY", "  "}}},
      {"persona key and base", {{"vela/model-key", "p"}, {"vela/model-base", "https://api.deepseek.com"}}, {}},
      {"openai slot", {{"providers/openai-key", "o"}}, {}},
      {"speech openai slot", {{"stt/openai-key", "o"}}, {}},
      {"openai variable", {}, {{"OPENAI_API_KEY", "o"}}},
      {"openai variable blank", {}, {{"OPENAI_API_KEY", " "}}},
  };
}

// The presence flags of the settings window for a provider, by the engine name it resolves.
const std::map<std::string, std::string> kStatusFlag = {
    {"kavra", "kavraConfigured"},
    {"yandex", "yandexConfigured"},
    {"deepseek", "deepseekConfigured"},
    {"openai", "openaiConfigured"},
};

bool available(const std::vector<providers::AvailableModel>& list, std::string_view id) {
  for (const providers::AvailableModel& model : list) {
    if (model.id == id) return model.available;
  }
  return false;
}

TEST(ProviderAgreement, EveryKeyCombinationReadsAlikeInEveryCaller) {
  for (const KeySetup& setup : key_setups()) {
    SCOPED_TRACE(setup.name);
    Root r;
    for (const auto& [account, value] : setup.slots) r.store(account, value);
    for (const auto& [name, value] : setup.env) r.set_env(name.c_str(), value.c_str());

    const json status = build_keys_status(r.root(), kPersona);
    const std::vector<providers::AvailableModel> list = providers::list_available_models(r.root(), kPersona, r.search());
    for (const auto& [engine, flag] : kStatusFlag) {
      SCOPED_TRACE(engine);
      const bool settings = status.at(flag).get<bool>();
      const bool listed = available(list, engine);
      auto resolved = resolve(r, engine);
      // The model list never offers what the settings call missing, and neither offers an
      // engine that resolution cannot serve.
      if (listed) {
        EXPECT_TRUE(settings);
      }
      // One known exception: the settings count TOLVA_ACCESS_KEY for DeepSeek, while the DeepSeek
      // route of resolution reads the access key from its slot only.
      const bool access_variable_only = engine == "deepseek" && setup.env.contains("TOLVA_ACCESS_KEY");
      if (settings && !access_variable_only) {
        ASSERT_TRUE(resolved) << resolved.error();
        EXPECT_NE(http_of(*resolved), nullptr);
      }
      // Where the two rules differ, they differ only by the sources the model list leaves out.
      const bool kavra_variable = setup.env.contains("KAVRA_API_KEY") && setup.env.at("KAVRA_API_KEY") != " ";
      const bool access = status.at("accessConfigured").get<bool>();
      if (settings != listed) {
        EXPECT_TRUE((engine == "kavra" && kavra_variable) || (engine == "deepseek" && access));
      }
    }

    // An access key serves the one back end its base names, the same in every reader.
    if (setup.slots.contains("providers/tolva-access-base")) {
      const std::string& base = setup.slots.at("providers/tolva-access-base");
      const bool yandex_base = providers::is_yandex_cloud_base(base);
      const bool timeweb_base = providers::is_timeweb_base(base);
      EXPECT_EQ(status.at("yandexConfigured").get<bool>(), yandex_base);
      EXPECT_EQ(available(list, "yandex"), yandex_base);
      EXPECT_EQ(status.at("kavraConfigured").get<bool>(), !yandex_base && !timeweb_base);
      EXPECT_EQ(available(list, "kavra"), !yandex_base && !timeweb_base);
      auto yandex = resolve(r, "yandex");
      ASSERT_TRUE(yandex);
      EXPECT_EQ(http_of(*yandex)->base_url(), yandex_base ? base : std::string(providers::kYandexEndpoint));
      auto kavra = resolve(r, "kavra");
      ASSERT_TRUE(kavra);
      EXPECT_EQ(http_of(*kavra)->base_url(),
                !yandex_base && !timeweb_base ? base : std::string(providers::kKavraEndpoint));
    }

    // The default model the keys imply resolves to a model that has a key, and the settings
    // report its engine.
    const std::optional<std::string> spec = resolve_default_model_spec(r.root(), kPersona);
    if (spec) {
      SCOPED_TRACE(*spec);
      auto resolved = resolve(r, *spec);
      ASSERT_TRUE(resolved) << resolved.error();
      EXPECT_NE(http_of(*resolved), nullptr);
      EXPECT_EQ(status.at("engine"), spec_to_engine_model(*spec).engine);
    } else {
      EXPECT_EQ(status.at("engine"), "echo");
    }

    // Every engine of the fallback chain and the quota's economy model resolve.
    for (const std::string& name : providers::build_fallback_chain(r.root(), kPersona, std::nullopt, r.search())) {
      auto resolved = resolve(r, name);
      EXPECT_TRUE(resolved) << name << ": " << resolved.error();
    }
    const std::string economy = quota::pick_economy_model(r.root(), r.home(), kPersona, r.search());
    auto economy_provider = resolve(r, economy);
    EXPECT_TRUE(economy_provider) << economy << ": " << economy_provider.error();
  }
}

// The selector's engine for each family, and the kind resolution gives it.
const std::map<std::string, std::pair<std::string, std::string>> kFamilyEngine = {
    {"claude", {"claude", "claude-stream"}}, {"codex", {"codex", "codex-app-server"}},
    {"agy", {"agy", "acp"}},                 {"devin", {"devin", "acp"}},
    {"kavra", {"kavra", "http"}},            {"yandex", {"yandex", "http"}},
    {"timeweb", {"dsh", "http"}},            {"deepseek", {"dsh", "http"}},
    {"memory", {"memory", "local-memory"}},  {"echo", {"echo", "echo"}},
};

TEST(ProviderAgreement, EveryEngineNameReadsAlikeInEveryCaller) {
  const std::vector<std::string> names = {
      "echo", "memory", "memory-only", "claude", "claude-print", "claude-channel", "claude-opus", "claude:",
      "claude:sonnet", "claude-duplex", "claude-duplex:opus", "codex", "codex:o3", "codex-app-server",
      "codex-app-server:", "agy", "gemini-agy", "agy:gemini-4", "gemini", "gemini-acp", "devin", "devin:x",
      "devin-acp", "openai", "openai:gpt-4.1", "openai: gpt-4.1", "kavra", "kavra: x", "yandex",
      "yandex:yandexgpt/rc", "timeweb", "timeweb:m", "deepseek", "deepseek:", "dsh", "Claude", "OPENAI",
      "codex-app-serverX", "mystery"};
  Root r;
  r.add_agents();
  for (const char* account : {"providers/openai-key", "providers/kavra-key", "providers/yandex-key",
                              "providers/deepseek-key", "vela/model-key"}) {
    r.store(account, "k");
  }
  r.store("vela/model-base", "https://api.deepseek.com");
  r.store("vela/model-name", "mystery");
  auto pool = std::make_shared<providers::WarmProviderPool>();

  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    auto resolved = resolve(r, name);
    ASSERT_TRUE(resolved) << resolved.error();
    const engines::ProviderMeta& meta = resolved->meta;

    // The warm pool names and labels an engine as resolution does.
    auto warm = engines::provider_for(pool, r.root(), r.persona_dir(), kPersona, name, {r.search(), {}});
    ASSERT_TRUE(warm) << warm.error();
    EXPECT_EQ(warm->meta, meta);

    // The selector reads a name into the engine of its family, whose kind resolution gives.
    const providers::EngineName parsed = providers::parse_engine_name(name);
    const std::string family = providers::provider_engine_family(name);
    const EngineModel selected = spec_to_engine_model(name);
    if (parsed.row && !parsed.row->selector_engine.empty()) {
      auto expected = kFamilyEngine.find(family);
      if (expected != kFamilyEngine.end()) {
        EXPECT_EQ(selected.engine, expected->second.first);
        EXPECT_EQ(meta.kind, expected->second.second);
      } else {
        EXPECT_EQ(selected.engine, "openai");
        EXPECT_EQ(meta.kind, "http");
      }
    } else {
      // A name the selector does not know is a model of the persona's own endpoint, which is
      // where resolution sends a name it does not know.
      EXPECT_EQ(selected, (EngineModel{"dsh", name}));
      if (!parsed.row) {
        EXPECT_EQ(meta, (engines::ProviderMeta{"mystery", "API (mystery)", "http"}));
      }
    }
  }

  // Every entry of the model list is a name resolution serves under the same id.
  for (const providers::AvailableModel& model : providers::list_available_models(r.root(), kPersona, r.search())) {
    SCOPED_TRACE(model.id);
    auto resolved = resolve(r, model.id);
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(resolved->meta.kind, model.kind);
    if (model.category != "carrier") {
      EXPECT_EQ(resolved->meta.id, model.id);
    }
  }
}

// A base on any host of Yandex Cloud's API is checked and called with the same authorisation.
TEST(ProviderAgreement, TheKeyCheckAndTheModelShareOneYandexCloudHostTest) {
  tolva::testing::FakeHttpServer server;
  const std::vector<std::string> hosts = {"llm.api.cloud.yandex.net", "foundation.api.cloud.yandex.net"};
  for (const std::string& host : hosts) {
    SCOPED_TRACE(host);
    Root r;
    const std::string base = server.url() + "/" + host + "/v1";
    server.reply("GET", "/" + host + "/v1/models", tolva::testing::Reply::json(200, R"({"data":[]})"));
    server.reply("POST", "/" + host + "/v1/chat/completions",
                 tolva::testing::Reply::json(200, R"({"choices":[{"message":{"content":"да"}}]})"));

    SaveKeyTarget target{r.root(), kPersona, r.persona_dir()};
    auto saved = save_api_key_sync(target, SaveKeyRequest{"yandex", "AQVN-key", base, true});
    ASSERT_TRUE(saved) << saved.error();
    const std::string checked = server.requests().back().header("Authorization").value_or("");

    auto resolved = resolve(r, "yandex");
    ASSERT_TRUE(resolved) << resolved.error();
    ASSERT_EQ(http_of(*resolved)->base_url(), base);
    auto answer = resolved->provider->complete("s", "u");
    ASSERT_TRUE(answer) << answer.error();
    const std::string called = server.requests().back().header("Authorization").value_or("");

    EXPECT_EQ(checked, "Api-Key AQVN-key");
    EXPECT_EQ(called, checked);
  }
}

}  // namespace
}  // namespace tolva::shell
