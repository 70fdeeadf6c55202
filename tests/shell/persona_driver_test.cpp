// Persona, summoning and topic commands through tolva-command-driver, as the page calls them:
// the start snapshot's persona fields, the list, the switch refusals, summoning and its request
// errors, and the topic commands with their errors.
#include <gtest/gtest.h>

#include "shell_fixture.h"

namespace tolva::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::DriverProcess;
using testing::SeededRoot;

// Sends page commands by name with JSON arguments to a driver started on a seeded data root, and
// compares its answers and error texts. ok and err share one counter, so the calls of a test carry
// the ids 1, 2, 3 and so on. The root is declared before the driver, so it exists when the driver
// starts and is destroyed after it. Each test is one sequence that builds on its own earlier
// steps: a persona is summoned before it is switched to, and tolva_init comes before a topic can
// be created.
class PersonaDriverTest : public ::testing::Test {
 protected:
  json ok(const std::string& cmd, const json& args) { return driver_.ok(cmd, args, ++id_); }
  std::string err(const std::string& cmd, const json& args) { return driver_.err(cmd, args, ++id_); }

  SeededRoot seeded_;
  DriverProcess driver_{seeded_.root()};
  int id_ = 0;
};

// Complete except for the approval, so a test changes one field and knows that field decides the
// outcome.
json summon_request() {
  return {{"name", "anna"},
          {"role", "бухгалтер"},
          {"orbColor", "#88aa00"},
          {"whomIServe", "Владелец"},
          {"essencePersonal", "Служу дому."},
          {"essencePosition", "Бухгалтер дома."},
          {"nature", "Внимательная, потому что цифры не прощают спешки; честная, потому что так надёжнее."},
          {"jobDuties", "Счета и сверки."},
          {"approved", false}};
}

TEST_F(PersonaDriverTest, SnapshotListSummonAndSwitchRefusals) {
  json snap = ok("tolva_init", json::object());
  EXPECT_EQ(snap["name"], "Вела");
  EXPECT_EQ(snap["orbColor"], "#e2e6ee");
  ASSERT_EQ(snap["personas"].size(), 1u);
  EXPECT_EQ(snap["personas"][0]["id"], "vela");
  EXPECT_EQ(snap["personas"][0]["active"], true);

  json listed = ok("tolva_list_personas", json::object());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "Вела");
  EXPECT_EQ(listed[0]["shell"], "DeepSeek");
  EXPECT_TRUE(fs::is_directory(listed[0]["settingsDir"].get<std::string>()));

  EXPECT_EQ(err("tolva_summon_persona", {{"req", summon_request()}}),
            "суть не утверждена нанимателем словом «утверждаю» — призыв не состоится");
  // A false approval and an absent one fail at different points: false is a readable request
  // refused by the summoning rule, while a missing field is refused as a bad argument.
  json no_approval = summon_request();
  no_approval.erase("approved");
  EXPECT_EQ(err("tolva_summon_persona", {{"req", no_approval}}),
            "invalid args `req` for command `tolva_summon_persona`: missing field `approved`");
  // Checked before the approved request, while a folder named anna could only come from one of the
  // refused calls.
  EXPECT_FALSE(fs::exists(seeded_.root() / "personas" / "anna"));

  json approved = summon_request();
  approved["approved"] = true;
  json summoned = ok("tolva_summon_persona", {{"req", approved}});
  EXPECT_EQ(summoned["id"], "anna");
  ASSERT_EQ(summoned["personas"].size(), 2u);
  // The list is sorted by id, so anna comes before vela. Summoning alone does not make the new
  // persona active.
  EXPECT_EQ(summoned["personas"][0]["id"], "anna");
  EXPECT_EQ(summoned["personas"][0]["active"], false);

  // "../vela" is refused for its form, though a path built from it could lead to a real folder;
  // "ghost" is well formed and fails only because no such persona exists.
  EXPECT_EQ(err("tolva_switch_persona", {{"id", "../vela"}}), "недопустимое имя персоны: \"../vela\"");
  EXPECT_EQ(err("tolva_switch_persona", {{"id", "ghost"}}), "персона \"ghost\" не найдена");
  // Stands in for a running answer. It has to be switched off again, or the real switch below
  // would get the same refusal.
  ok("tolva_test_turn", {{"on", true}});
  EXPECT_EQ(err("tolva_switch_persona", {{"id", "anna"}}), "идёт ответ агента — дождитесь завершения");
  ok("tolva_test_turn", {{"on", false}});

  json switched = ok("tolva_switch_persona", {{"id", "anna"}});
  EXPECT_EQ(switched["personaId"], "anna");
  EXPECT_EQ(switched["orbColor"], "#88aa00");
  // Asking again shows that the switch changed the driver's state and not just its own answer.
  EXPECT_EQ(ok("tolva_init", json::object())["personaId"], "anna");
  driver_.finish();
}

TEST_F(PersonaDriverTest, TopicCommandsAndTheirErrors) {
  // This command and the next run before tolva_init on purpose: history can be read without it,
  // but creating a topic is refused.
  EXPECT_EQ(ok("tolva_history", json::object()), json::array()) << "the seeded journal holds no turns";
  EXPECT_EQ(err("tolva_create_topic", json::object()), "ядро не инициализировано");
  ok("tolva_init", json::object());

  // A null title is accepted. The seeded persona already has topic 1, so the new one gets number
  // 2, becomes active and starts with an empty history.
  json created = ok("tolva_create_topic", {{"title", nullptr}});
  EXPECT_EQ(created["activeTopicNo"], 2);
  EXPECT_EQ(created["history"], json::array());
  // Renaming answers with the list of topics, where index 1 is topic 2.
  EXPECT_EQ(ok("tolva_rename_topic", {{"topicNo", 2}, {"title", "Счета"}})[1]["title"], "Счета");
  EXPECT_EQ(err("tolva_switch_topic", {{"topicNo", 0}}), "номер темы должен быть >= 1");
  EXPECT_EQ(err("tolva_archive_topic", {{"topicNo", 1}}), "основную тему нельзя закрыть");
  // The string "2" is not converted to a number. Only the start of the message is compared, which
  // leaves the parser's own detail free to change.
  EXPECT_TRUE(err("tolva_switch_topic", {{"topicNo", "2"}}).starts_with("invalid args `topicNo` for command `tolva_switch_topic`"));
  ok("tolva_test_turn", {{"on", true}});
  // The same call succeeds once the turn is off, so the running turn is the sole reason for this
  // refusal.
  EXPECT_EQ(err("tolva_archive_topic", {{"topicNo", 2}}), "дождитесь завершения текущего ответа перед закрытием темы");
  ok("tolva_test_turn", {{"on", false}});

  json closed = ok("tolva_archive_topic", {{"topicNo", 2}});
  // Closing the active topic falls back to the main one, topic 1, and the closed topic leaves the
  // list.
  EXPECT_EQ(closed["activeTopicNo"], 1);
  EXPECT_EQ(ok("tolva_list_topics", json::object()).size(), 1u);
  driver_.finish();
}

}  // namespace
}  // namespace tolva::shell
