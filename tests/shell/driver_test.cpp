// Black-box tests through tolva-command-driver: the start snapshot (refused during the window's
// own turn, answered during a turn beside the window),
// argument and name errors, a permission prompt answered from the page, task commands answering
// out of order, and what the end of input (the application's exit) does to an open prompt.
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "platform/window_shell.h"
#include "shell_fixture.h"
#include "support/paths.h"
#include "support/temp_workspace.h"

namespace tolva::shell {
namespace {

using nlohmann::json;
using testing::DriverProcess;
using testing::SeededRoot;

// GoogleTest builds this fixture anew for each test, so every test talks to its own driver process
// over its own seeded data root, and no session, tab number or open prompt carries over from one
// test to the next.
class DriverTest : public ::testing::Test {
 protected:
  testing::NoProviderKeys no_keys_;  // they would change the start snapshot
  SeededRoot seeded_;
  // Declared last because members are built in order: the provider keys are gone and the root is
  // seeded before the process starts, and on the way out the process goes before its folder does.
  DriverProcess driver_{seeded_.root()};
};

TEST_F(DriverTest, InitAnswersTheSnapshotWithStandInsInAlphabeticalKeys) {
  json first = driver_.call("tolva_init", json::object(), 1);
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  // A reference into `first`, which therefore has to stay unchanged while `snap` is in use.
  const json& snap = first["ok"];
  const std::vector<std::string> keys = {
      "activeTopicNo", "autonomy", "brief", "configuredModel", "engine", "keys", "mail", "mode", "model", "name",
      "orbColor", "pendingDrafts", "personaId", "personas", "quota", "ready", "sttMode", "summoned", "telegram",
      "topics", "tts", "voice"};
  // nlohmann::json walks an object in sorted key order, so `keys` must be kept sorted too. The
  // comparison is for the exact set: a field added to the snapshot or dropped from it fails here.
  std::vector<std::string> got;
  for (auto it = snap.begin(); it != snap.end(); ++it) got.push_back(it.key());
  EXPECT_EQ(got, keys);
  EXPECT_EQ(snap["ready"], true);
  EXPECT_EQ(snap["model"], snap["configuredModel"]);
  EXPECT_EQ(snap["name"], "Вела");
  EXPECT_EQ(snap["summoned"], "не призвана");
  EXPECT_EQ(snap["engine"], "echo");
  EXPECT_EQ(snap["personaId"], "vela");
  EXPECT_EQ(snap["mode"], "chat");
  EXPECT_EQ(snap["voice"], "marin");
  for (const char* flag : {"accessConfigured", "kavraConfigured", "yandexConfigured", "openaiConfigured",
                           "deepseekConfigured"}) {
    EXPECT_EQ(snap["keys"][flag], false) << flag;
  }
  EXPECT_EQ(snap["telegram"]["enabled"], false);
  EXPECT_EQ(snap["telegram"]["tokenConfigured"], false);
  EXPECT_EQ(snap["mail"]["configured"], false) << "the mail status without an account";
  EXPECT_TRUE(snap["mail"]["email"].is_null());
  EXPECT_EQ(snap["quota"]["dayTokens"], 0);
  EXPECT_EQ(snap["quota"]["policy"]["daily_token_limit"], 350000);
  // The inner parentheses keep the preprocessor from splitting the braced list at its commas into
  // extra macro arguments.
  EXPECT_EQ(snap["autonomy"], (json{{"activeCount", 0}, {"companionRuns", json::array()}, {"keepAliveOnClose", true},
                                    {"recentRuns", json::array()}, {"schedules", json::array()}}));
  EXPECT_EQ(snap["pendingDrafts"], json::array());
  ASSERT_TRUE(snap["topics"].is_array());
  // Stops the test before topics[0] is read, since indexing an empty const array is undefined.
  ASSERT_FALSE(snap["topics"].empty());
  EXPECT_EQ(snap["topics"][0]["topic_no"], snap["activeTopicNo"]);

  // The snapshot reads the live flags, and a second init reuses the open session.
  EXPECT_EQ(driver_.call("tolva_set_brief", {{"on", true}, {"tts", true}}, 2)["ok"], true);
  // Kept apart from `first`, because `snap` still points there and its tab number is compared
  // below.
  json second = driver_.call("tolva_init", json::object(), 3);
  EXPECT_EQ(second["ok"]["brief"], true);
  EXPECT_EQ(second["ok"]["tts"], true);
  EXPECT_EQ(second["ok"]["activeTopicNo"], snap["activeTopicNo"]);
}

TEST_F(DriverTest, InitRefusesWhileTheWindowsTurnIsInFlight) {
  ASSERT_TRUE(driver_.call("tolva_init", json::object(), 1).contains("ok"));
  // Moves the session off tab 1, where a new session opens. The final check for tab 2 can then
  // tell a session left alone from one that was opened again.
  ASSERT_EQ(driver_.call("tolva_create_topic", {{"title", nullptr}}, 2)["ok"]["activeTopicNo"], 2);
  // `window` marks the turn as the window's own, the kind that makes init refuse; the next test
  // leaves it out and gets a snapshot.
  EXPECT_TRUE(driver_.call("tolva_test_turn", {{"on", true}, {"window", true}}, 3)["ok"].is_null());
  EXPECT_EQ(driver_.call("tolva_init", json::object(), 4)["err"], "ходит ответ — повторите через мгновение");
  driver_.call("tolva_test_turn", {{"on", false}}, 5);
  json after = driver_.call("tolva_init", json::object(), 6);
  ASSERT_TRUE(after.contains("ok")) << after.dump();
  EXPECT_EQ(after["ok"]["activeTopicNo"], 2) << "the refusal left the session where it was";
}

TEST_F(DriverTest, InitAnswersWhileABackgroundTurnIsInFlightWithTheSessionsTab) {
  // Before any session: the tab a new session opens on, and no session is opened for the turn.
  EXPECT_TRUE(driver_.call("tolva_test_turn", {{"on", true}}, 1)["ok"].is_null());
  // Sent with the turn in flight and no session open, so the snapshot has to fill in tab 1 and the
  // persona without one.
  json early = driver_.call("tolva_init", json::object(), 2);
  ASSERT_TRUE(early.contains("ok")) << early.dump();
  EXPECT_EQ(early["ok"]["activeTopicNo"], 1);
  EXPECT_EQ(early["ok"]["ready"], true);
  EXPECT_EQ(early["ok"]["personaId"], "vela");
  driver_.call("tolva_test_turn", {{"on", false}}, 3);
  // The turn is already over here, so this error can only come from the lack of a session, which
  // shows that the early init opened none.
  EXPECT_EQ(driver_.call("tolva_create_topic", {{"title", nullptr}}, 4)["err"], "ядро не инициализировано");

  // With the session on a second tab, a snapshot during a turn shows that tab.
  ASSERT_TRUE(driver_.call("tolva_init", json::object(), 5).contains("ok"));
  ASSERT_EQ(driver_.call("tolva_create_topic", {{"title", nullptr}}, 6)["ok"]["activeTopicNo"], 2);
  driver_.call("tolva_test_turn", {{"on", true}}, 7);
  json during = driver_.call("tolva_init", json::object(), 8);
  ASSERT_TRUE(during.contains("ok")) << during.dump();
  EXPECT_EQ(during["ok"]["activeTopicNo"], 2);
  // Guards the topics[1] below: the first tab and the one just created.
  ASSERT_EQ(during["ok"]["topics"].size(), 2u);
  EXPECT_EQ(during["ok"]["topics"][1]["active"], true);
  driver_.call("tolva_test_turn", {{"on", false}}, 9);
}

TEST_F(DriverTest, ArgumentAndNameErrors) {
  struct Case {
    const char* cmd;
    json args;
    std::vector<std::string> parts;  // all must appear in the error
  };
  // Three kinds of refusal: an argument missing or of the wrong type, where the error names both
  // command and argument; a well-formed reply to a prompt nobody opened; and a command name that
  // is unknown, with case counting. A timeoutMs of 1.5 is refused, not cut down to 1.
  const std::vector<Case> cases = {
      {"tolva_set_brief", json::object(), {"`tolva_set_brief`", "`on`", "missing"}},
      {"tolva_set_brief", {{"on", "yes"}}, {"`tolva_set_brief`", "`on`", "expected a boolean"}},
      {"tolva_permission_reply", {{"id", 5}, {"allow", true}}, {"`tolva_permission_reply`", "`id`", "expected a string"}},
      {"tolva_test_permission", {{"id", "p"}, {"timeoutMs", 1.5}}, {"`tolva_test_permission`", "`timeoutMs`", "floating point"}},
      {"tolva_permission_reply", {{"id", "nobody"}, {"allow", true}}, {"запрос разрешения не найден или истёк"}},
      {"tolva_no_such", json::object(), {"command tolva_no_such not found"}},
      {"Tolva_set_brief", {{"on", true}}, {"command Tolva_set_brief not found"}},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + c.args.dump());
    json answer = driver_.call(c.cmd, c.args, ++id);
    ASSERT_TRUE(answer.contains("err")) << answer.dump();
    for (const std::string& part : c.parts) {
      EXPECT_NE(answer["err"].get<std::string>().find(part), std::string::npos) << answer["err"];
    }
  }
  driver_.send(json::parse(R"({"cmd":"tolva_set_brief","args":{"on":true}})"));  // no id: the answer has none
  // Comparing the whole object shows that the answer has no `id` member at all, not even a null
  // one.
  json plain = driver_.next();
  EXPECT_EQ(plain, json::parse(R"({"ok":true})"));
}

TEST_F(DriverTest, PermissionPromptAnsweredFromThePage) {
  // Sent without waiting, because the answer to "turn" comes only once the prompt is settled by
  // the reply below. The long timeout leaves the decision to that reply.
  driver_.send({{"cmd", "tolva_test_permission"}, {"args", {{"id", "perm-a"}, {"timeoutMs", 60000}}}, {"id", "turn"}});
  json request = driver_.event("permission_request");
  ASSERT_FALSE(request.is_null());
  EXPECT_EQ(request["event"], "tolva-event");
  EXPECT_EQ(request["payload"]["id"], "perm-a");
  EXPECT_EQ(request["payload"]["timeout_ms"], 60000);

  EXPECT_TRUE(driver_.call("tolva_permission_reply", {{"id", "perm-a"}, {"allow", true}}, 1)["ok"].is_null());
  json result = driver_.event("permission_result");
  EXPECT_EQ(result["payload"], json::parse(R"({"allowed":true,"id":"perm-a","reason":"allowed","t":"permission_result"})"));
  EXPECT_EQ(driver_.answer("turn")["ok"], json::parse(R"({"allowed":true,"reason":"allowed"})"));
  // A prompt takes one reply; the same id is unknown afterwards, exactly as if it had never been
  // asked.
  EXPECT_EQ(driver_.call("tolva_permission_reply", {{"id", "perm-a"}, {"allow", true}}, 2)["err"],
            "запрос разрешения не найден или истёк");
}

TEST_F(DriverTest, TaskCommandsAnswerOutOfOrderWithTheirIds) {
  // Four commands wait on the same gate "g", so they hold their answers until the single release
  // further down.
  for (int i = 0; i < 4; ++i) driver_.send({{"cmd", "tolva_test_block"}, {"args", {{"gate", "g"}}}, {"id", "slow-" + std::to_string(i)}});
  // The loop is free while they are blocked.
  EXPECT_EQ(driver_.call("tolva_set_brief", {{"on", false}}, "fast")["ok"], false);
  EXPECT_TRUE(driver_.seen.empty()) << "no slow answer came before the gate opened";
  driver_.call("tolva_test_release", {{"gate", "g"}}, "open");
  std::set<std::string> ids;
  for (int i = 0; i < 4; ++i) {
    // Asked for by id, so the order in which the four were let go does not matter.
    json a = driver_.answer("slow-" + std::to_string(i));
    EXPECT_EQ(a["ok"], "g");
    ids.insert(a["id"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), 4u);
}

// Many task commands at once: pool threads write answers and events while the loop goes on
// reading commands. Every line comes out whole and once.
TEST_F(DriverTest, ABurstOfTaskCommandsWritesEveryLineWholeAndOnce) {
  constexpr int kCalls = 300;  // their input stays well under a pipe's buffer
  for (int i = 0; i < kCalls; ++i) {
    // Nobody replies: the 1 ms timeout settles each prompt by itself. The numeric id doubles as
    // the index into `answers`.
    driver_.send({{"cmd", "tolva_test_permission"}, {"args", {{"id", std::string("p").append(std::to_string(i))}, {"timeoutMs", 1}}}, {"id", i}});
  }
  std::vector<int> answers(kCalls, 0);
  int events = 0;
  // Each command yields three lines, a request event, a result event and an answer, so 300
  // commands make 900 lines in whatever order the threads write them.
  for (int line_no = 0; line_no < 3 * kCalls; ++line_no) {
    json line;
    ASSERT_NO_THROW(line = driver_.next()) << "a torn line after " << line_no << " lines";
    ASSERT_FALSE(line.is_null()) << "the output ended after " << line_no << " lines";
    if (line.contains("event")) {
      ++events;
    } else {
      ASSERT_TRUE(line["id"].is_number_integer()) << line.dump();
      // at() throws for an id outside 0 to 299, so a stray id cannot write past the vector.
      ++answers.at(line["id"].get<size_t>());
    }
  }
  EXPECT_EQ(events, 2 * kCalls) << "a request and a result for each prompt";
  // With the number of lines fixed, a lost answer shows as 0 and a repeated one as 2.
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(answers[i], 1) << "answer " << i;
}

TEST_F(DriverTest, EndOfInputRefusesAnOpenPromptAndEndsCleanly) {
  driver_.send({{"cmd", "tolva_test_permission"}, {"args", {{"id", "perm-exit"}, {"timeoutMs", 60000}}}, {"id", "turn"}});
  // Waiting for the request makes sure the prompt is open before the input ends; otherwise the
  // exit might find nothing to refuse.
  ASSERT_FALSE(driver_.event("permission_request").is_null());
  std::vector<json> rest = driver_.finish();
  bool denied_event = false;
  bool denied_answer = false;
  // The event and the answer may come in either order among the remaining lines, so each sets its
  // own flag.
  for (const json& line : rest) {
    if (line.contains("payload") && line["payload"]["t"] == "permission_result") {
      denied_event = line["payload"]["reason"] == "denied" && line["payload"]["allowed"] == false;
    }
    // Lines without an id yield a null here, which never equals "turn", so events fall through.
    if (line.value("id", json()) == "turn") denied_answer = line["ok"]["reason"] == "denied";
  }
  EXPECT_TRUE(denied_event);
  EXPECT_TRUE(denied_answer);
}

TEST_F(DriverTest, BadLinesAreAnsweredAndTheLoopGoesOn) {
  // There is no `cmd` and no id, so the error is read as the next line and not looked up by id.
  driver_.send(json::parse(R"({"args":{}})"));
  EXPECT_TRUE(driver_.next().contains("err"));
  EXPECT_EQ(driver_.call("tolva_set_brief", {{"on", true}}, 9)["ok"], true);
}

// The page listens on the same channel name the program sends on.
TEST(EventChannel, PageSourcesUseTheProgramsChannelName) {
  const auto src = tolva::testing::source_dir() / "shell" / "ui" / "src";
  // Checked first because the directory iterator below throws on a folder that does not exist.
  ASSERT_TRUE(std::filesystem::is_directory(src)) << src;
  // The quotes belong to the search text, so a longer name that merely contains the channel's name
  // does not count. Both quote styles are accepted.
  const std::string quoted_double = "\"" + std::string(kEventChannel) + "\"";
  const std::string quoted_single = "'" + std::string(kEventChannel) + "'";
  bool found = false;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path());
    // The parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (text.find(quoted_double) != std::string::npos || text.find(quoted_single) != std::string::npos) found = true;
  }
  EXPECT_TRUE(found) << "no page source listens on " << kEventChannel;
}

}  // namespace
}  // namespace tolva::shell
