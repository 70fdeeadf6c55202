// Listing personas over a fixture data root: which folders count, the sort by id, the display
// defaults, the engine labels and subscriptions, the settings folder made on the way, and the
// empty list where there is no data root.
#include "app/persona_list.h"

#include <gtest/gtest.h>

#include "app/model_choice.h"
#include "support/temp_workspace.h"

namespace tolva::shell {
namespace {

using tolva::testing::ScopedEnv;
using tolva::testing::TempWorkspace;

// Writes identity.yaml files into a temporary root and reads them back through
// list_personas_inner. That function is given the folder of one persona, not the root: it finds
// the others beside it and marks the entry with the same id as active. Each identity sets only the
// keys its test is about, so the remaining fields show their defaults. The workspace and the
// keystore variable are set up anew for each test, so no folder carries over.
class PersonaListTest : public ::testing::Test {
 protected:
  fs::path persona(std::string_view id) const { return ws_.path("root/personas") / id; }
  void identity(std::string_view id, std::string_view text) const {
    ws_.write("root/personas/" + std::string(id) + "/identity.yaml", text);
  }

  TempWorkspace ws_;
  ScopedEnv keystore_{"TOLVA_KEYSTORE", "test-file"};
};

// b is written before a-1 so that the order of the result comes from sorting and not from
// creation.
TEST_F(PersonaListTest, ListsOnlyPersonaFoldersSortedById) {
  identity("b", "name: Бета\nprovider: \"echo\"\n");
  identity("a-1", "orb_color: \"#123\"\nprovider: \"deepseek\"\n");
  // Nothing from here on may be listed: ids with a space or a dot, a folder without identity.yaml,
  // one where identity.yaml is itself a folder, and a plain file among the persona folders.
  identity("with space", "name: x\n");
  identity("dot.name", "name: x\n");
  fs::create_directories(persona("no-identity"));
  fs::create_directories(persona("dir-identity") / "identity.yaml");
  ws_.write("root/personas/plain-file", "name: x\n");

  const auto entries = list_personas_inner(persona("b"));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, "a-1");
  EXPECT_EQ(entries[1].id, "b");
  EXPECT_FALSE(entries[0].active);
  EXPECT_TRUE(entries[1].active);

  // The identity of a-1 has no name, so the default is shown.
  EXPECT_EQ(entries[0].name, "Вела");
  EXPECT_EQ(entries[0].orb_color, "#123");
  EXPECT_EQ(entries[0].shell, "DeepSeek");
  EXPECT_EQ(entries[0].model, "deepseek/deepseek-flash");
  // Neither identity names a subscription, so the text follows from the engine: a key for
  // deepseek, local for echo.
  EXPECT_EQ(entries[0].subscription, "API-ключ");
  EXPECT_EQ(entries[1].name, "Бета");
  EXPECT_EQ(entries[1].shell, "Echo");
  EXPECT_EQ(entries[1].subscription, "локально");

  for (const auto& entry : entries) {
    EXPECT_TRUE(fs::is_directory(persona(entry.id) / "shell-home")) << entry.id;
    EXPECT_EQ(entry.settings_dir, (persona(entry.id) / "shell-home").string());
  }
  // Skipped folders must stay untouched, so the filter has to come before shell-home is made. The
  // plain file is left out here because nothing could be created under it.
  for (const char* skipped : {"with space", "dot.name", "no-identity", "dir-identity"}) {
    EXPECT_FALSE(fs::exists(persona(skipped) / "shell-home")) << skipped;
  }
}

TEST_F(PersonaListTest, TakesTheEngineFromTheStoredChoiceWhenTheProviderIsEmptyOrTest) {
  // The values are unquoted, double-quoted and single-quoted, and each must come back without its
  // quotes. The provider "test" counts as no provider.
  identity("t", "provider: test\nsubscription: \"Команда\"\nrole: 'бухгалтер'\nportrait: \"p.png\"\n");
  identity("e", "name: Е\n");
  // The part before the colon is the engine and the rest is the model, so this gives the label for
  // kavra and the model "qwen-x".
  identity("k", "provider: \"kavra:qwen-x\"\n");
  // zzz has no folder; its path is enough to find the personas beside it, and as no id matches, no
  // entry is active.
  const auto entries = list_personas_inner(persona("zzz"));
  ASSERT_EQ(entries.size(), 3u);
  // The expected engine and model are read from the stored choice, so the test holds whatever the
  // default engine is.
  const EngineModel stored_e = read_engine_model(persona("e"));
  const EngineModel stored_t = read_engine_model(persona("t"));
  EXPECT_EQ(entries[0].id, "e");
  EXPECT_EQ(entries[0].shell, engine_shell_label(stored_e.engine));
  EXPECT_EQ(entries[0].model, stored_e.model);
  EXPECT_EQ(entries[1].id, "k");
  EXPECT_EQ(entries[1].shell, "Кавра.Radiz");
  EXPECT_EQ(entries[1].model, "qwen-x");
  EXPECT_EQ(entries[1].subscription, "подписка");
  EXPECT_EQ(entries[2].id, "t");
  EXPECT_EQ(entries[2].model, stored_t.model);
  // A subscription written in the identity wins over the engine's default text.
  EXPECT_EQ(entries[2].subscription, "Команда");
  EXPECT_EQ(entries[2].role, "бухгалтер");
  EXPECT_EQ(entries[2].portrait, "p.png");
  for (const auto& entry : entries) EXPECT_FALSE(entry.active) << entry.id;
}

TEST_F(PersonaListTest, ListsNothingWithoutADataRootOrPersonasFolder) {
  identity("a", "name: A\n");
  // A real persona "a" exists in the workspace, so an empty list also shows that there is no
  // fallback to another root. The paths lack a parent folder, sit directly under the filesystem
  // root, or name a personas folder that was never made.
  EXPECT_TRUE(list_personas_inner("a").empty());
  EXPECT_TRUE(list_personas_inner("/a").empty());
  EXPECT_TRUE(list_personas_inner(ws_.path("elsewhere/personas/a")).empty());
}

// An engine without a label of its own, such as "openai", is shown by its id, and an empty id
// stays empty. For subscriptions the fallback is the general word, not the id.
TEST(PersonaLabelsTest, ShellLabelsAndDefaultSubscriptions) {
  const std::pair<const char*, const char*> labels[] = {
      {"dsh", "DeepSeek"},        {"agy", "Antigravity"},   {"echo", "Echo"},
      {"kavra", "Кавра.Radiz"},   {"codex", "Codex CLI"},   {"devin", "Devin ACP"},
      {"yandex", "Yandex Cloud"}, {"claude", "Claude Code"}, {"memory", "Только память"},
      {"openai", "openai"},       {"", ""}};
  for (const auto& [engine, label] : labels) EXPECT_EQ(engine_shell_label(engine), label) << engine;
  EXPECT_EQ(default_subscription_label("dsh"), "API-ключ");
  EXPECT_EQ(default_subscription_label("echo"), "локально");
  EXPECT_EQ(default_subscription_label("claude"), "подписка");
  EXPECT_EQ(default_subscription_label("openai"), "подписка");
}

TEST(PersonaJsonTest, EntryKeysKeepTheirOrder) {
  // The values are matched to the fields by position, so reordering the struct's fields breaks
  // this line.
  PersonaEntry entry{"a", "A", "#1", "r", "Echo", "echo", "локально", "p", "/x/shell-home", true};
  const auto json = to_json(std::vector<PersonaEntry>{entry});
  ASSERT_EQ(json.size(), 1u);
  std::vector<std::string> keys;
  // This relies on to_json returning an ordered type: a plain nlohmann::json would walk the keys
  // alphabetically, starting with "active".
  for (auto it = json[0].begin(); it != json[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "orbColor", "role", "shell", "model", "subscription",
                                            "portrait", "settingsDir", "active"}));
  EXPECT_EQ(json[0]["active"], true);
  EXPECT_EQ(json[0]["settingsDir"], "/x/shell-home");
}

}  // namespace
}  // namespace tolva::shell
