// Quota routing: the four outcomes with their reasons, the model a turn would use without the
// quota, and the choice of the economy model from the policy, the keys and the ready providers.
#include <gtest/gtest.h>

#include "keystore/keystore.h"
#include "quota/routing.h"
#include "quota_fixture.h"
#include "support/fake_path.h"

namespace tolva::quota::test {
namespace {

// Feeds token counts, stored keys and policies into the quota router and compares the chosen route
// with an expected outcome. `QuotaRouting` supplies the steps: `store` saves a key or setting,
// `use` adds tokens to the ledger, and `route` evaluates a turn against both. `routes_to` then
// compares the returned variant with an `Expected` value. The ledger is read from `home()` and
// keys from `root()`, so a test may replace one and keep the other. The economy model is also
// tested directly through `pick_economy_model`, without a ledger.
struct Expected {
  enum Kind { normal, cooldown, memory_only, blocked } kind;
  std::string model;   // normal and cooldown
  std::string reason;  // all but normal
};

::testing::AssertionResult routes_to(const QuotaRoute& route, const Expected& want) {
  // Returns a failure carrying the actual values, so a failed row shows what the router chose.
  auto mismatch = [](const std::string& what) { return ::testing::AssertionFailure() << what; };
  switch (want.kind) {
    case Expected::normal:
      if (const auto* r = std::get_if<RouteNormal>(&route)) {
        if (r->model_spec != want.model) return mismatch("Normal with \"" + r->model_spec + "\"");
        return ::testing::AssertionSuccess();
      }
      // Reached when the route holds another alternative; control then goes on to the final
      // mismatch, which reports the variant index.
      break;
    case Expected::cooldown:
      if (const auto* r = std::get_if<RouteCooldown>(&route)) {
        // The numeric `percentage` is not compared here, so a test that cares about it must read
        // it from the route.
        if (r->model_spec != want.model || r->reason != want.reason) {
          return mismatch("Cooldown with \"" + r->model_spec + "\", \"" + r->reason + "\"");
        }
        return ::testing::AssertionSuccess();
      }
      break;
    case Expected::memory_only:
      if (const auto* r = std::get_if<RouteMemoryOnly>(&route)) {
        if (r->reason != want.reason) return mismatch("MemoryOnly with \"" + r->reason + "\"");
        return ::testing::AssertionSuccess();
      }
      break;
    case Expected::blocked:
      if (const auto* r = std::get_if<RouteBackgroundBlocked>(&route)) {
        if (r->reason != want.reason) return mismatch("BackgroundBlocked with \"" + r->reason + "\"");
        return ::testing::AssertionSuccess();
      }
      break;
  }
  return mismatch("another variant, index " + std::to_string(route.index()));
}

// Recording and routing use the same fixed clock, so tokens added by `use` fall on the day that
// `route` evaluates.
class QuotaRouting : public QuotaTest {
 protected:
  QuotaRouting() : clock_(at("2026-03-07T10:00:00Z")) {}

  void store(std::string_view account, std::string_view value) {
    auto saved = keystore::save(root(), account, value);
    // A fatal assertion in a helper leaves only the helper; the calling test carries on after the
    // failure is recorded.
    ASSERT_TRUE(saved) << saved.error();
  }
  void use(std::string_view source, uint64_t tokens) {
    ASSERT_TRUE(record_token_event(home(), source, "memory", tokens, 0, false, clock_));
  }
  Result<QuotaDecision> route(std::optional<std::string_view> requested, bool background) {
    // The empty program search keeps an agent installed on the developer's machine from changing
    // the chosen model.
    return evaluate_quota_route(root(), home(), "ava", requested, background, clock_, no_programs());
  }

  ManualClock clock_;
};

// 297500 of the default 350000 daily tokens is exactly 85%, which is above the default threshold
// of 80%.
const std::string kCooldown85 = "охлаждение квоты (85% ≥ 80%): переключилась на экономную модель openai:gpt-4o-mini";
const std::string kMemory100 = "достигнуто 100% лимита (100%): включён бесплатный режим «Только память»";

TEST_F(QuotaRouting, OutcomesFollowTheSnapshotAndTheModel) {
  struct Case {
    const char* name;
    uint64_t interactive_tokens;
    uint64_t background_tokens;
    std::optional<std::string> requested;
    bool background;
    Expected want;
  };
  // The daily limit decides these rows: 350000 tokens are 100% of the day but only about 23% of
  // the 1500000 weekly limit. A background turn is blocked by its own budget at 100000 or by the
  // hard stop on the total, which is why one reason reads 5/100000. Memory as the model does not
  // lift that block.
  const std::vector<Case> cases = {
      {"empty ledger keeps the model, trimmed", 0, 0, "  openai:gpt-4o \n", false, {Expected::normal, "openai:gpt-4o", ""}},
      {"85% moves a premium model to economy", 297500, 0, "openai:gpt-4o", false,
       {Expected::cooldown, "openai:gpt-4o-mini", kCooldown85}},
      {"85% keeps a deepseek model", 297500, 0, "deepseek:deepseek-chat", false,
       {Expected::normal, "deepseek:deepseek-chat", ""}},
      {"85% keeps flash in any case", 297500, 0, " google:Gemini-FLASH ", false,
       {Expected::normal, "google:Gemini-FLASH", ""}},
      {"85% keeps gemini: it contains mini", 297500, 0, "google:gemini-pro", false,
       {Expected::normal, "google:gemini-pro", ""}},
      {"85% keeps a capitalised memory selector unchanged", 297500, 0, "Memory", false, {Expected::normal, "Memory", ""}},
      {"100% sends a paid model to memory", 350000, 0, "deepseek:deepseek-chat", false,
       {Expected::memory_only, "", kMemory100}},
      {"100% sends a capitalised memory selector to memory", 350000, 0, "Memory", false,
       {Expected::memory_only, "", kMemory100}},
      {"100% keeps a turn already on memory", 350000, 0, "memory", false, {Expected::normal, "memory", ""}},
      {"100% keeps echo", 350000, 0, "echo", false, {Expected::normal, "echo", ""}},
      {"background budget spent blocks the background turn", 0, 100000, "openai:gpt-4o", true,
       {Expected::blocked, "", "фоновый дневной или общий лимит исчерпан (100000/100000 ток.)"}},
      {"background budget spent blocks even memory", 0, 100000, "memory", true,
       {Expected::blocked, "", "фоновый дневной или общий лимит исчерпан (100000/100000 ток.)"}},
      {"one token short routes like an interactive turn", 0, 99999, "openai:gpt-4o", true,
       {Expected::normal, "openai:gpt-4o", ""}},
      {"background budget does not matter to an interactive turn", 0, 100000, "openai:gpt-4o", false,
       {Expected::normal, "openai:gpt-4o", ""}},
      {"hard stop blocks background work, with the background figures", 350000, 5, "memory", true,
       {Expected::blocked, "", "фоновый дневной или общий лимит исчерпан (5/100000 ток.)"}},
      {"cooldown reroutes background work too", 297500, 0, "claude:sonnet", true,
       {Expected::cooldown, "openai:gpt-4o-mini", kCooldown85}},
  };
  for (const Case& c : cases) {
    testing::TempWorkspace ws;
    // A fresh persona directory per row keeps token counts from adding up across rows. `root()`
    // still names the fixture's workspace, so the key stored below lands there and not in `ws`.
    home_ = ws.path("personas/ava");
    store("providers/openai-key", "sk-test");
    // A zero count records nothing, so the first row really runs without a ledger entry.
    if (c.interactive_tokens) use("interactive", c.interactive_tokens);
    if (c.background_tokens) use("schedule", c.background_tokens);
    std::optional<std::string_view> requested;
    // The view points into the row's own string, which outlives the call.
    if (c.requested) requested = *c.requested;
    auto decision = route(requested, c.background);
    ASSERT_TRUE(decision) << c.name << ": " << decision.error();
    EXPECT_TRUE(routes_to(decision->route, c.want)) << c.name;
    // The day total counts both sources, although background work also has a separate budget.
    EXPECT_EQ(decision->snapshot.day_tokens, c.interactive_tokens + c.background_tokens) << c.name;
  }
}

TEST_F(QuotaRouting, CooldownCarriesThePercentageAndHardStopOffNeverGivesMemoryOnly) {
  ASSERT_TRUE(save_policy(home(), QuotaPolicy{1500000, 350000, 100000, 80, false, "local:qwen"}));
  // 420000 of 350000 is 120%. With the hard stop off, usage beyond 100% still gives a cooldown,
  // and the percentage is not capped.
  use("interactive", 420000);
  auto decision = route("openai:gpt-4o", false);
  ASSERT_TRUE(decision);
  // Fatal, because `std::get` below would throw if the route held another alternative.
  ASSERT_TRUE(routes_to(decision->route,
                        {Expected::cooldown, "local:qwen",
                         "охлаждение квоты (120% ≥ 80%): переключилась на экономную модель local:qwen"}));
  EXPECT_EQ(std::get<RouteCooldown>(decision->route).percentage, 120u);
}

TEST_F(QuotaRouting, TurnModelComesFromTheRequestTheStoredSettingOrTheChain) {
  ASSERT_TRUE(save_policy(home(), QuotaPolicy{1500000, 350000, 100000, 80, true, ""}));
  use("interactive", 350000);  // hard stop: a paid model shows as MemoryOnly, a free one as Normal

  auto blank = route("   ", false);  // no setting, no ready engine: the chain is ["memory"]
  ASSERT_TRUE(blank);
  EXPECT_TRUE(routes_to(blank->route, {Expected::normal, "memory", ""}));

  // The stored setting is used when the turn names no model. DeepSeek is a paid model here, so the
  // hard stop turns it into memory only, which shows that the setting was read.
  store("ava/model-name", " deepseek:deepseek-chat ");
  auto from_setting = route(std::nullopt, false);
  ASSERT_TRUE(from_setting);
  EXPECT_TRUE(routes_to(from_setting->route, {Expected::memory_only, "", kMemory100}));

  store("ava/model-name", "echo");  // counts as no setting; the chain then starts with echo
  auto from_chain = route(std::nullopt, false);
  ASSERT_TRUE(from_chain);
  EXPECT_TRUE(routes_to(from_chain->route, {Expected::normal, "echo", ""}));
}

TEST_F(QuotaRouting, SnapshotFailureIsTheOnlyError) {
  // A directory under the ledger's name cannot be opened as a file, so the snapshot fails before a
  // route can be chosen.
  fs::create_directories(home() / kLedgerFile);
  auto decision = route("openai:gpt-4o", false);
  ASSERT_FALSE(decision);
  EXPECT_TRUE(decision.error().starts_with("открытие ")) << decision.error();
}

TEST_F(QuotaRouting, EconomyModelByPolicyKeysAndReadyProviders) {
  struct Case {
    const char* name;
    std::string policy_model;
    // Pairs of keystore account and value, saved before the model is picked.
    std::vector<std::pair<std::string, std::string>> keys;
    const char* openai_env;
    bool claude_installed;
    std::string expected;
  };
  // Together the rows fix the order of preference: policy model, OpenAI key, DeepSeek key,
  // installed Claude program, then memory. The policy model is returned with its spaces and
  // without a check for a matching key. An environment key of spaces alone counts as absent.
  const std::vector<Case> cases = {
      {"nothing usable", "", {}, nullptr, false, "memory"},
      {"policy model wins even without a key", " vendor:small ", {{"providers/deepseek-key", "k"}}, nullptr, true,
       " vendor:small "},
      {"provider key", "", {{"providers/openai-key", "k"}, {"providers/deepseek-key", "k"}}, nullptr, true,
       "openai:gpt-4o-mini"},
      {"speech key counts as an OpenAI key", "", {{"stt/openai-key", "k"}}, nullptr, false, "openai:gpt-4o-mini"},
      {"environment key", "", {}, " sk-env ", false, "openai:gpt-4o-mini"},
      {"blank environment key", "", {}, "  ", false, "memory"},
      {"deepseek before claude", "", {{"providers/deepseek-key", "k"}}, nullptr, true, "deepseek:deepseek-chat"},
      {"claude alone", "", {}, nullptr, true, "claude:claude-haiku-4-5"},
  };
  for (const Case& c : cases) {
    // Keys, policy and programs all live under this workspace, so nothing carries over from one
    // row to the next.
    testing::TempWorkspace ws;
    const fs::path persona = ws.path("personas/ava");
    for (const auto& [account, value] : c.keys) ASSERT_TRUE(keystore::save(ws.root(), account, value)) << c.name;
    if (!c.policy_model.empty()) {
      // Stored untrimmed, as a hand-edited file may hold it.
      ws.write("personas/ava/quota-policy.json", "{\"economy_model_spec\": \"" + c.policy_model + "\"}");
    }
    // Lives for one row, so the variable is restored before the next row sets its own value.
    testing::ScopedEnv env("OPENAI_API_KEY", c.openai_env);
    BinarySearch search{{ws.path("programs")}};
    // The search covers this one folder, so Claude counts as installed only when the script is
    // written here.
    if (c.claude_installed) testing::write_script(ws.path("programs/claude"), "exit 0\n");
    EXPECT_EQ(pick_economy_model(ws.root(), persona, "ava", search), c.expected) << c.name;
  }
}

TEST_F(QuotaRouting, CooldownReasonNamesMemoryWhenNothingElseIsUsable) {
  // No key, policy model or program is set up, so the 85% cooldown has just memory to fall back
  // on, and the reason must name it.
  use("interactive", 297500);
  auto decision = route("openai:gpt-4o", false);
  ASSERT_TRUE(decision);
  EXPECT_TRUE(routes_to(decision->route, {Expected::cooldown, "memory",
                                          "охлаждение квоты (85% ≥ 80%): переключилась на экономную модель memory"}));
}

}  // namespace
}  // namespace tolva::quota::test
