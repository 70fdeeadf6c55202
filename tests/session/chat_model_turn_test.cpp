// A turn through the HTTP chat model against a loopback chat-completions server: the summary
// request of a long history, then the streamed answer, both with the session's prompt on the wire.
#include <nlohmann/json.hpp>

#include "providers/http_model.h"
#include "support/fake_http_server.h"
#include "turn_fixture.h"

namespace tolva::session::testing {
namespace {

using namespace std::chrono_literals;
using tolva::testing::FakeHttpServer;
using tolva::testing::Reply;
using tolva::testing::sse_event;

// Runs one conversation turn through the real HTTP model class against a local server with
// scripted replies. The history is long enough to be compressed, so the turn makes two requests: a
// summary of the oldest exchange, answered as plain JSON, and then the question, answered as a
// stream. The helpers build reply bodies and take recorded requests apart, so the test can check
// both prompts, the streamed pieces and the entries left for commit.
std::string delta(std::string_view content) {
  return sse_event(nlohmann::json{{"choices", {{{"delta", {{"content", content}}}}}}}.dump());
}

std::string message_json(std::string_view content) {
  // The extra brace level makes `choices` an array holding one object, the shape
  // `{"choices":[{"message":{"content":"..."}}]}`.
  return nlohmann::json{{"choices", {{{"message", {{"content", content}}}}}}}.dump();
}

// The system and user texts of a recorded chat request.
std::pair<std::string, std::string> prompt_of(const std::string& body) {
  auto j = nlohmann::json::parse(body);
  // Relies on the system message being first and the user message second; `at` throws if either is
  // absent.
  return {j.at("messages").at(0).at("content"), j.at("messages").at(1).at("content")};
}

TEST_F(TurnTest, ALongConversationTurnThroughAChatModelServer) {
  FakeHttpServer server;
  // Replies are consumed in order, so the summary text must come before the stream.
  server.replies("POST", "/v1/chat/completions",
                 {Reply::json(200, message_json("решено: корм по пятницам")),
                  Reply::sse({delta("Куплю "), delta("корм."), sse_event("[DONE]")})});
  providers::HttpModelSettings quick;
  quick.connect_timeout = 2000ms;
  quick.idle_timeout = 2000ms;
  providers::HttpModel model(server.url() + "/v1", "gpt-x", "sk-test", std::nullopt, quick);

  // Each exchange is 600 characters long. The filler letters x, y and z show which one was
  // summarised and which two stayed in the prompt.
  session().history = {{std::string(300, 'x'), std::string(300, 'a')},
                       {std::string(300, 'y'), std::string(300, 'a')},
                       {std::string(300, 'z'), std::string(300, 'a')}};
  std::vector<std::string> pieces;
  auto done = turn_generate_stream(session(), model, "Что с кормом?",
                                   [&](std::string_view p) { pieces.emplace_back(p); });
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->turn.reply, "Куплю корм.");
  EXPECT_EQ(pieces, (std::vector<std::string>{"Куплю ", "корм."}));

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  auto [summary_system, summary_user] = prompt_of(seen[0].body);
  EXPECT_TRUE(summary_system.starts_with("Сожми разговор в выжимку для журнала"));
  EXPECT_EQ(summary_user, "вопрос: " + std::string(300, 'x') + "\nответ: " + std::string(300, 'a'));
  auto [system, user] = prompt_of(seen[1].body);
  EXPECT_EQ(system, session().system_prompt);
  EXPECT_EQ(user, "сводки прошлых сжатий:\n- решено: корм по пятницам\n\n---\nистория разговора:\nвопрос: " +
                      std::string(300, 'y') + "\nответ: " + std::string(300, 'a') + "\nвопрос: " +
                      std::string(300, 'z') + "\nответ: " + std::string(300, 'a') + "\n\n---\nвопрос: Что с кормом?");

  std::vector<std::string> kinds;
  for (const auto& e : turn_entries()) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"summary", "turn"}));
  // The summary and the turn are both still pending at this point, so the commit covers two
  // entries.
  EXPECT_EQ(commit_ok(std::move(done->pending)), 2u);
}

}  // namespace
}  // namespace tolva::session::testing
