// The callbacks a window turn lends its provider: activity events with the tool-output preview,
// the answer stream, and the permission handler's round trip through the open prompts.
#include "app/turn_callbacks.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tolva::shell {
namespace {

using nlohmann::ordered_json;

// Collects what a callback emits, from any thread.
struct Recorder {
  std::mutex mutex;
  std::vector<ordered_json> events;
  TurnEmitter emitter() {
    return std::make_shared<const std::function<void(const ordered_json&)>>([this](const ordered_json& e) {
      std::lock_guard lock(mutex);
      events.push_back(e);
    });
  }
  std::vector<ordered_json> taken() {
    std::lock_guard lock(mutex);
    return events;
  }
};

TEST(TurnCallbacks, ActivityEventsCarryTheirFormsAndAPreviewThatNeverSplitsACharacter) {
  const std::string long_output(300, 'x');
  std::string cyrillic;
  for (int i = 0; i < 130; ++i) cyrillic += "ж";
  struct Case {
    providers::ProviderActivity activity;
    ordered_json expected;
  };
  const std::vector<Case> cases = {
      {providers::Thought{"думаю"}, {{"t", "thought"}, {"text", "думаю"}}},
      {providers::ToolCall{"c1", "Read", "читаю файл", "{\"path\":\"a\"}"},
       {{"t", "toolcall"}, {"id", "c1"}, {"name", "Read"}, {"summary", "читаю файл"}, {"input", "{\"path\":\"a\"}"}}},
      {providers::ToolResult{"c1", "Read", long_output, true},
       {{"t", "toolres"}, {"id", "c1"}, {"name", "Read"}, {"ok", true}, {"output", long_output},
        {"preview", std::string(120, 'x')}}},
      {providers::ToolResult{"c2", "Bash", cyrillic, false},
       {{"t", "toolres"}, {"id", "c2"}, {"name", "Bash"}, {"ok", false}, {"output", cyrillic},
        {"preview", cyrillic.substr(0, 240)}}},  // 120 letters of two bytes each
      {providers::Swarm{"agent-2", "done", "ok"},
       {{"t", "swarm"}, {"member", "agent-2"}, {"status", "done"}, {"detail", "ok"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(activity_event(c.activity), c.expected) << c.expected.dump();
}

TEST(TurnCallbacks, TheStreamSendsEachPieceInOrder) {
  Recorder recorder;
  providers::DeltaCallback stream = make_answer_stream(recorder.emitter());
  for (std::string_view piece : {"При", "вет", ""}) stream(piece);
  std::vector<ordered_json> events = recorder.taken();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], (ordered_json{{"t", "delta"}, {"text", "При"}}));
  EXPECT_EQ(events[1]["text"], "вет");
}

providers::PermissionPrompt bash_prompt() {
  providers::PermissionPrompt prompt;
  prompt.tool = "Bash";
  prompt.kind = "execute";
  prompt.call_id = "call-1";
  prompt.title = "ls";
  prompt.input = "ls -la";
  prompt.input_bytes = 6;
  return prompt;
}

TEST(TurnCallbacks, ThePermissionHandlerWaitsForTheReplyOrTheTimeLimit) {
  for (const bool answer : {true, false}) {
    Recorder recorder;
    auto pending = std::make_shared<PendingPermissions>();
    providers::PermissionHandler handler = make_permission_handler(recorder.emitter(), pending, std::chrono::seconds(10));
    std::jthread page([&] {
      // The page answers once it has seen the request.
      for (int i = 0; i < 500; ++i) {
        std::vector<ordered_json> seen = recorder.taken();
        if (!seen.empty()) {
          const std::string id = seen[0]["id"];
          EXPECT_TRUE(id.starts_with("perm-") && id.size() == 37) << id;
          EXPECT_TRUE(permission_reply(*pending, id, answer));
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ADD_FAILURE() << "no permission_request event";
    });
    EXPECT_EQ((*handler)(bash_prompt()), answer);
    page.join();
    std::vector<ordered_json> events = recorder.taken();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["t"], "permission_request");
    EXPECT_EQ(events[0]["timeout_ms"], 10000);
    EXPECT_EQ(events[1]["t"], "permission_result");
    EXPECT_EQ(events[1]["allowed"], answer);
    EXPECT_EQ(events[1]["reason"], answer ? "allowed" : "denied");
  }

  // Nobody answers: refused at the limit, and the late reply finds nothing.
  Recorder recorder;
  auto pending = std::make_shared<PendingPermissions>();
  providers::PermissionHandler handler =
      make_permission_handler(recorder.emitter(), pending, std::chrono::milliseconds(50));
  EXPECT_FALSE((*handler)(bash_prompt()));
  std::vector<ordered_json> events = recorder.taken();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["reason"], "timeout");
  auto late = permission_reply(*pending, events[0]["id"], true);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "запрос разрешения не найден или истёк");
}

// An asker that gives up sooner than the prompt would wait (a hook that queued behind others in
// the permission bridge) closes the prompt when it gives up: the card shows that time, and an
// allow given after it is not taken as granted while the tool was refused.
TEST(TurnCallbacks, APromptEndsWhenItsAskerStopsWaiting) {
  Recorder recorder;
  auto pending = std::make_shared<PendingPermissions>();
  providers::PermissionHandler handler = make_permission_handler(recorder.emitter(), pending, std::chrono::seconds(30));
  providers::PermissionPrompt prompt = bash_prompt();
  prompt.answer_within = std::chrono::milliseconds(80);
  EXPECT_FALSE((*handler)(prompt));
  std::vector<ordered_json> events = recorder.taken();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["timeout_ms"], 80);
  EXPECT_EQ(events[1]["reason"], "timeout");
  EXPECT_FALSE(permission_reply(*pending, events[0]["id"], true));

  // An asker with more time than the prompt leaves the prompt's own limit.
  prompt.answer_within = std::chrono::minutes(2);
  Recorder patient;
  handler = make_permission_handler(patient.emitter(), pending, std::chrono::seconds(30));
  std::jthread page([&] {
    for (int i = 0; i < 500; ++i) {
      std::vector<ordered_json> seen = patient.taken();
      if (!seen.empty()) {
        EXPECT_EQ(seen[0]["timeout_ms"], 30000);
        EXPECT_TRUE(permission_reply(*pending, seen[0]["id"], true));
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no permission_request event";
  });
  EXPECT_TRUE((*handler)(prompt));
}

}  // namespace
}  // namespace tolva::shell
