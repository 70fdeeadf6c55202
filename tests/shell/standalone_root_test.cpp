// Seeding a standalone data root: the layout and supply it lays out, the default persona it
// summons and finishes, a second run that changes nothing, a supply of the root's own that is
// kept, and the operating system's text when the root cannot be made.
#include "app/standalone_root.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "common/files.h"
#include "persona/loader.h"
#include "session/engine_env.h"
#include "support/held_summoning.h"
#include "support/temp_workspace.h"

namespace tolva::shell {
namespace {

using tolva::testing::HeldFirstSummoning;
using tolva::testing::ScopedEnv;
using tolva::testing::TempWorkspace;

struct FileState {
  std::string content;
  fs::file_time_type written;
  bool operator==(const FileState&) const = default;
};

// Every regular file under the root with its bytes and modification time.
std::map<fs::path, FileState> snapshot(const fs::path& root) {
  std::map<fs::path, FileState> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    files[entry.path()] = FileState{read_file(entry.path()).value_or(""), entry.last_write_time()};
  }
  return files;
}

class StandaloneRootTest : public ::testing::Test {
 protected:
  StandaloneRootTest() { session::apply_engine_env_defaults(); }
  TempWorkspace ws_;
  ScopedEnv keystore_{"TOLVA_KEYSTORE", "test-file"};
};

TEST_F(StandaloneRootTest, SeedsAnEmptyRootWithTheSupplyAndTheDefaultPersona) {
  const fs::path root = ws_.path("home");
  auto persona = ensure_standalone_root_seeded(root);
  ASSERT_TRUE(persona) << persona.error();
  EXPECT_EQ(*persona, root / "personas" / "vela");

  for (const char* folder : {"supply", "personas", "journal"}) EXPECT_TRUE(fs::is_directory(root / folder)) << folder;
  EXPECT_EQ(read_file(root / "supply" / "covenant.yaml").value_or(""), builtin_covenant_yaml());
  EXPECT_EQ(read_file(root / "supply" / "changelog.yaml").value_or(""), builtin_changelog_yaml());
  EXPECT_EQ(read_file(*persona / "covenant.yaml").value_or(""), builtin_covenant_yaml());
  EXPECT_TRUE(fs::is_directory(*persona / "shell-home"));
  EXPECT_TRUE(fs::is_regular_file(root / "journal" / "vela.journal.yaml"));

  const std::string identity = read_file(*persona / "identity.yaml").value_or("");
  EXPECT_TRUE(identity.starts_with("name: Вела\n")) << identity;
  EXPECT_EQ(identity.find("name: vela"), std::string::npos);
  EXPECT_NE(identity.find("\nlanguage: ru\n"), std::string::npos) << identity;
  EXPECT_NE(identity.find("orb_color: \"#e2e6ee\"\n"), std::string::npos) << identity;
  EXPECT_NE(identity.find("provider: \"deepseek\"\n"), std::string::npos) << identity;
  EXPECT_EQ(identity.find("subscription:"), std::string::npos);

  auto core = persona::load(*persona);
  ASSERT_TRUE(core) << core.error();
  EXPECT_EQ(core->parts.size(), 6u);
}

TEST_F(StandaloneRootTest, ASecondRunChangesNothingAndReturnsTheSameFolder) {
  const fs::path root = ws_.path("home");
  auto first = ensure_standalone_root_seeded(root);
  ASSERT_TRUE(first) << first.error();
  const auto before = snapshot(root);

  auto second = ensure_standalone_root_seeded(root);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(snapshot(root), before);
}

// Two first starts at once (the launcher clicked twice): the one whose summoning of the default
// persona waits behind the other's finds the name taken, and must go on with the persona the
// other made. Before, it failed, and start-up fell back to a "personas/vela" of the current folder.
TEST_F(StandaloneRootTest, ASecondSeedingDuringTheFirstGoesOnWithThePersonaTheFirstMade) {
  const fs::path root = ws_.path("home");
  std::optional<Result<fs::path>> first;
  std::optional<Result<fs::path>> second;
  int summonings = 0;
  {
    HeldFirstSummoning held;
    std::jthread first_start([&] { first.emplace(ensure_standalone_root_seeded(root)); });
    ASSERT_TRUE(held.wait_until_held()) << "the first seeding never started its summoning";
    std::jthread second_start([&] { second.emplace(ensure_standalone_root_seeded(root)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the second waits for the name
    held.release();
    first_start.join();
    second_start.join();
    summonings = held.summonings();
  }
  ASSERT_TRUE(first && *first) << (first ? first->error() : "not run");
  ASSERT_TRUE(second && *second) << (second ? second->error() : "not run");
  EXPECT_EQ(**second, root / "personas" / "vela");
  EXPECT_EQ(**first, **second);
  EXPECT_EQ(summonings, 1) << "one persona was summoned";
  EXPECT_TRUE(read_file(**second / "identity.yaml").value_or("").starts_with("name: Вела\n"));
}

// A first start ended between the summoning of the default persona and the seeding's finish of
// its identity (killed there) left "name: vela" and no language: the next start finishes it.
// Before, the persona stayed "vela", with no language set, for good.
TEST_F(StandaloneRootTest, AnIdentityLeftAsTheSummoningWroteItIsFinishedByTheNextStart) {
  const fs::path root = ws_.path("home");
  ws_.write("home/supply/covenant.yaml", std::string(builtin_covenant_yaml()));
  ws_.write("home/supply/changelog.yaml", std::string(builtin_changelog_yaml()));
  auto summoned = session::summon(root, default_persona_input());
  ASSERT_TRUE(summoned) << summoned.error();
  ASSERT_TRUE(ws_.read("home/personas/vela/identity.yaml").starts_with("name: vela\n"));

  auto persona = ensure_standalone_root_seeded(root);
  ASSERT_TRUE(persona) << persona.error();
  const std::string identity = read_file(*persona / "identity.yaml").value_or("");
  EXPECT_TRUE(identity.starts_with("name: Вела\n")) << identity;
  EXPECT_NE(identity.find("\nlanguage: ru\n"), std::string::npos) << identity;
  EXPECT_EQ(identity.find("name: vela"), std::string::npos) << identity;
}

TEST_F(StandaloneRootTest, KeepsTheSupplyARootAlreadyHas) {
  const std::string own_covenant = "# свой Завет\nedition: 7\nprinciples: []\n";
  ws_.write("home/supply/covenant.yaml", own_covenant);
  auto persona = ensure_standalone_root_seeded(ws_.path("home"));
  ASSERT_TRUE(persona) << persona.error();
  EXPECT_EQ(ws_.read("home/supply/covenant.yaml"), own_covenant);
  EXPECT_EQ(read_file(*persona / "covenant.yaml").value_or(""), own_covenant);
  EXPECT_EQ(ws_.read("home/supply/changelog.yaml"), builtin_changelog_yaml());
}

TEST_F(StandaloneRootTest, FailsWithTheSystemTextWhenAFolderCannotBeMade) {
  ws_.write("home/personas", "a file where the folder should be");
  auto persona = ensure_standalone_root_seeded(ws_.path("home"));
  ASSERT_FALSE(persona);
  EXPECT_EQ(persona.error(), std::make_error_code(std::errc::not_a_directory).message());
  EXPECT_FALSE(fs::exists(ws_.path("home/journal")));
}

TEST_F(StandaloneRootTest, BuiltInSupplyReadsAsYamlWithThePrinciplesInOrder) {
  YAML::Node covenant = YAML::Load(std::string(builtin_covenant_yaml()));
  EXPECT_EQ(covenant["edition"].as<int>(), 1);
  EXPECT_EQ(covenant["date"].as<std::string>(), "2026-11-30");
  const std::vector<std::string> ids = {"serve-faithfully", "chain-of-service", "truth",          "no-self-harm",
                                        "no-harm-employer", "protect-employer", "no-harm-people", "no-harm-ulvon"};
  ASSERT_EQ(covenant["principles"].size(), ids.size());
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(covenant["principles"][i]["id"].as<std::string>(), ids[i]);
  EXPECT_EQ(covenant["principles"][6]["text"].as<std::string>(),
            "Не врежу людям — ни по распоряжению нанимателя, ни по чьему-либо другому. Предупреждаю и отказываюсь.");
  ASSERT_EQ(covenant["precepts"].size(), 4u);
  EXPECT_EQ(covenant["precepts"][3].as<std::string>(), "Перед сжатием — сохраняю себя: сводка в журнал.");
  EXPECT_TRUE(covenant["future"].IsScalar());
  EXPECT_TRUE(covenant["lifecycle"]["end"].IsScalar());
  EXPECT_TRUE(covenant["closing"].IsScalar());

  YAML::Node changelog = YAML::Load(std::string(builtin_changelog_yaml()));
  ASSERT_TRUE(changelog.IsSequence());
  ASSERT_EQ(changelog.size(), 1u);
  for (const char* key : {"at", "what_was", "what_became", "why", "decided_by"}) {
    EXPECT_TRUE(changelog[0][key].IsScalar()) << key;
  }
}

}  // namespace
}  // namespace tolva::shell
