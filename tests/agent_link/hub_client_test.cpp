// The hub's remote procedures against a loopback fake hub, and the hub address check.
#include "agent_link/hub_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "agent_link/link_config.h"
#include "support/error_of.h"
#include "support/fake_http_server.h"
#include "support/temp_workspace.h"

namespace tolva::agent_link {
namespace {

using namespace std::chrono_literals;
using testing::error_of;
using testing::FakeHttpServer;
using testing::Reply;

// The session tag and token set here reappear literally in the expected headers, bodies and
// redacted texts of the tests below, so changing either means changing those too. `suffix` lets a
// test hand over an address that still needs trimming.
A2aHubClient client_for(const FakeHttpServer& hub, std::string suffix = "") {
  auto client = A2aHubClient::create(hub.url() + suffix, "vela-tolva-a2a", "tok-123");
  EXPECT_TRUE(client) << error_of(client);
  return std::move(*client);
}

// The summary and `to` set here are what the expected `tasks/send` bodies spell out; the id,
// sender, kind and time do not appear in them.
A2aEnvelope envelope(nlohmann::json body) {
  return A2aEnvelope{1, "1-2", "Вела", "peer", "task", "сделай", std::move(body), "2025-03-09T07:05:41+00:00"};
}

// A redirect elsewhere, with a JSON body.
Reply moved(int status, std::string body) {
  Reply reply = Reply::json(status, std::move(body));
  // Nothing listens on port 1, so a client that followed this would report a connection error. An
  // asserted `http status: 307` therefore also shows that the redirect was left alone.
  reply.headers.emplace_back("Location", "http://127.0.0.1:1/a2a/rpc");
  return reply;
}

TEST(HubRpc, SendsTheExactBodyAndHeadersToTheTrimmedAddress) {
  FakeHttpServer hub;
  hub.reply("POST", "/a2a/rpc", Reply::json(200, R"({"id":1,"result":{}})"));
  const A2aHubClient client = client_for(hub, "///");
  EXPECT_EQ(client.base_url(), hub.url());
  // Three kinds of body: null, an object whose keys are given out of order and hold non-ASCII
  // text, and a string with quotes in it. The recorded requests are checked by index below, so
  // their order matters.
  for (const nlohmann::json& body : {nlohmann::json(nullptr), nlohmann::json{{"b", {{"y", 1}, {"x", "é"}}}},
                                     nlohmann::json("plain \"text\"")}) {
    auto delivery = client.send_envelope(envelope(body));
    ASSERT_TRUE(delivery) << delivery.error();
    EXPECT_TRUE(delivery->taken()) << *delivery->refusal;
  }
  // The largest 64-bit value. A detour through a double would turn it into 18446744073709551616
  // and a signed type could not hold it, so the exact digits in the recorded body rule out both.
  auto acked = client.ack_task(18446744073709551615ULL);
  ASSERT_TRUE(acked && acked->taken());

  auto seen = hub.requests();
  ASSERT_EQ(seen.size(), 4u);
  for (const auto& r : seen) {
    EXPECT_EQ(r.path, "/a2a/rpc");
    // The whole list is compared, so a missing, added or reordered name fails the test.
    EXPECT_EQ(r.client_header_names(), (std::vector<std::string>{"Authorization", "X-Session-Id", "Content-Type"}));
    EXPECT_EQ(r.header("Authorization"), "Bearer tok-123");
    EXPECT_EQ(r.header("X-Session-Id"), "vela-tolva-a2a");
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  }
  // A null body adds nothing: `text` is just the summary.
  EXPECT_EQ(seen[0].body,
            R"({"id":1,"jsonrpc":"2.0","method":"tasks/send","params":{"session_id":"vela-tolva-a2a",)"
            R"("summary":"сделай","text":"сделай","to":"peer"}})");
  // Any other body follows the summary after one space, as compact JSON with sorted keys: `y` was
  // given first, yet `x` is written first.
  EXPECT_EQ(seen[1].body,
            R"({"id":1,"jsonrpc":"2.0","method":"tasks/send","params":{"session_id":"vela-tolva-a2a",)"
            R"("summary":"сделай","text":"сделай {\"b\":{\"x\":\"é\",\"y\":1}}","to":"peer"}})");
  // A string body keeps its JSON quotes and is then escaped again inside `text`: `plain "text"`
  // becomes `"plain \"text\""` first, and each quote and backslash of that gets its own backslash
  // in the request.
  EXPECT_NE(seen[2].body.find(R"("text":"сделай \"plain \\\"text\\\"\"")"), std::string::npos) << seen[2].body;
  EXPECT_EQ(seen[3].body,
            R"({"id":1,"jsonrpc":"2.0","method":"tasks/ack","params":{"seq":18446744073709551615,)"
            R"("session_id":"vela-tolva-a2a"}})");
}

TEST(HubRpc, AnswersAndFailures) {
  FakeHttpServer hub;
  const A2aHubClient client = client_for(hub);
  struct Case {
    std::string name;
    Reply reply;
    std::string error;  // empty: success
  } cases[] = {
      {"error object", Reply::json(200, R"({"jsonrpc":"2.0","id":1,"error":{"message":"нет","code":-32000}})"),
       R"(A2A rpc tasks/ack error: {"code":-32000,"message":"нет"})"},
      {"error string", Reply::json(200, R"({"error":"busy"})"), R"(A2A rpc tasks/ack error: "busy")"},
      // The page shows the text: a hub that names the token in its error must not show it there.
      {"token echoed", Reply::json(200, R"({"error":{"message":"token tok-123 refused; tok-123"}})"),
       R"(A2A rpc tasks/ack error: {"message":"token [REDACTED] refused; [REDACTED]"})"},
      {"null error", Reply::json(200, R"({"error":null,"result":1})"), ""},
      {"array", Reply::json(200, R"([{"error":1}])"), ""},
      {"not json", Reply::text(200, "<html>"), "A2A rpc tasks/ack JSON: expected value at line 1 column 1"},
      {"empty", Reply::json(200, ""), "A2A rpc tasks/ack JSON: EOF while parsing a value at line 1 column 0"},
      {"denied", Reply::json(401, R"({"error":"no token"})"), "A2A rpc tasks/ack: http status: 401"},
      // Redirects are not followed, so the hub at the address has not taken the request, whatever
      // the redirect's body says.
      {"moved", moved(307, "{}"), "A2A rpc tasks/ack: http status: 307"},
      {"moved, empty", moved(302, ""), "A2A rpc tasks/ack: http status: 302"},
      {"slow body", Reply::json(200, "").then("{").then("}", 2500ms), "A2A rpc tasks/ack JSON: response body timed out"},
  };
  for (const Case& c : cases) {
    // Each round replaces the previous reply, and the last one stays in force for the `post_rpc`
    // call after the loop. A row added after "slow body" would change what that call meets.
    hub.reply("POST", "/a2a/rpc", c.reply);
    // An acknowledgement that the hub's error answer refuses is a refusal, not a failed exchange.
    auto acked = client.ack_task(1);
    // The expected text itself tells a refusal from a failed exchange: `A2A rpc tasks/ack error:
    // "busy"` contains " error: ", while `A2A rpc tasks/ack: http status: 401` does not. New rows
    // have to keep to this.
    const bool refused = c.error.find(" error: ") != std::string::npos;
    EXPECT_EQ(acked && !acked->taken(), refused) << c.name;
    // Folds three outcomes into one string: empty when taken, the refusal when the hub said no,
    // the error when the exchange failed.
    EXPECT_EQ(acked ? acked->refusal.value_or("") : acked.error(), c.error) << c.name;
  }
  // `post_rpc` sends the parameters as given; the `session_id` seen in the other two methods'
  // bodies is not added here.
  auto answer = client.post_rpc("tasks/list", nlohmann::json::object());
  ASSERT_FALSE(answer);  // the slow body again
  EXPECT_EQ(hub.requests().back().body, R"({"id":1,"jsonrpc":"2.0","method":"tasks/list","params":{}})");

  // An invalid envelope is refused before any request.
  const size_t before = hub.request_count();
  A2aEnvelope blank_to = envelope(nullptr);
  // A single space is not an empty string, yet it counts as a missing field.
  blank_to.to = " ";
  auto invalid = client.send_envelope(blank_to);
  // The local refusal arrives like one from the hub, as a successful result carrying `refusal`, so
  // a caller handles both in one place.
  ASSERT_TRUE(invalid) << invalid.error();
  EXPECT_EQ(invalid->refusal, "поля id, from и to в A2A-конверте обязательны");
  EXPECT_EQ(hub.request_count(), before);

  // A delivery the hub answers with its error is refused; one it does not answer with JSON fails.
  hub.reply("POST", "/a2a/rpc", Reply::json(200, R"({"error":{"message":"unknown peer, tok-123"}})"));
  auto refused = client.send_envelope(envelope(nullptr));
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(refused->refusal, R"(A2A rpc tasks/send error: {"message":"unknown peer, [REDACTED]"})");
  hub.reply("POST", "/a2a/rpc", Reply::text(200, "<html>"));
  EXPECT_EQ(error_of(client.send_envelope(envelope(nullptr))),
            "A2A rpc tasks/send JSON: expected value at line 1 column 1");
  // With status 200 this body would count as taken, so the status has to be judged before the
  // body.
  hub.reply("POST", "/a2a/rpc", moved(308, R"({"result":{}})"));
  EXPECT_EQ(error_of(client.send_envelope(envelope(nullptr))), "A2A rpc tasks/send: http status: 308");

  // Nobody listening.
  auto nowhere = A2aHubClient::create("http://127.0.0.1:1", "t", "k");
  // Creating a client opens no connection, so an absent hub shows only at the first call.
  ASSERT_TRUE(nowhere);
  EXPECT_EQ(error_of(nowhere->ack_task(1)), "A2A rpc tasks/ack: Couldn't connect to server");
}

TEST(HubAddress, OnlyHttpsOrLoopbackHttpWithoutUserinfoQueryOrFragment) {
  FakeHttpServer hub;
  const std::string port = std::to_string(hub.port());
  const std::string insecure = "Небезопасный адрес сервера: требуется HTTPS (http разрешён только для localhost)";
  const std::string userinfo = "Небезопасный адрес сервера: имя пользователя и пароль в адресе недопустимы";
  // The `127.0.0.1.hub.example` row shows that the whole host must match, not its beginning. In
  // `localhost:80@...` the text before the `@` is userinfo and the real host follows it; that row
  // gets the userinfo message although it is also plain http to a remote host, so userinfo is
  // reported first. A bare `?` is refused even on loopback.
  struct Case {
    std::string url;
    std::string base_or_error;
    bool ok;
  } cases[] = {
      {"https://hub.example/api//", "https://hub.example/api", true},
      {"http://localhost:" + port + "/", "http://localhost:" + port, true},
      {"http://[::1]:" + port, "http://[::1]:" + port, true},
      {"http://hub.example", insecure, false},
      {"http://127.0.0.1.hub.example/", insecure, false},
      {"https://hub.example/?token=1", insecure, false},
      {"https://hub.example/#top", insecure, false},
      {"http://127.0.0.1:" + port + "/?", insecure, false},
      {"http://user:pw@127.0.0.1:" + port, userinfo, false},
      {"http://localhost:80@attacker.example", userinfo, false},
      {"hub.example", "Небезопасный адрес сервера: адрес не разобран", false},
  };
  for (const Case& c : cases) {
    auto base = check_hub_url(c.url);
    if (c.ok) {
      EXPECT_EQ(base, c.base_or_error) << c.url;
    } else {
      EXPECT_EQ(error_of(base), c.base_or_error) << c.url;
      EXPECT_EQ(error_of(A2aHubClient::create(c.url, "t", "k")), c.base_or_error) << c.url;
    }
  }
  // Several rows carry this hub's real port, so a check that contacted the address would be
  // counted here.
  EXPECT_EQ(hub.request_count(), 0u);
}

TEST(HubAddress, ARefusedHubIsRefusedBeforeTheTokenIsRead) {
  testing::TempWorkspace ws;
  // A token file that cannot be read: reading it would fail with its own text.
  const fs::path unreadable = ws.write("token", "\xff");
  A2aConfig config{true, "http://hub.example", "h", "t", unreadable.string(), 15};
  EXPECT_EQ(error_of(A2aHubClient::connect(config)),
            "Небезопасный адрес сервера: требуется HTTPS (http разрешён только для localhost)");
  config.hub_url = "https://hub.example";
  // The same file now produces its read error, which shows that the earlier call stopped at the
  // address and never reached the token.
  EXPECT_EQ(error_of(A2aHubClient::connect(config)), "чтение токена A2A: stream did not contain valid UTF-8");
  ws.write("token", " tok \n");
  auto connected = A2aHubClient::connect(config);
  ASSERT_TRUE(connected) << error_of(connected);
  EXPECT_EQ(connected->session(), "t");
}

TEST(HubLimits, ASilentHubIsCutOffAfterFifteenSeconds) {
  FakeHttpServer hub;
  // The handlers hold their own references, so the gate outlives this function's pointer if one of
  // them is still waiting.
  auto release = std::make_shared<testing::Gate>();
  auto silent = [release](const testing::RecordedRequest&) {
    // The 30 seconds lie beyond the 20 allowed below, so only the client's own limit can end the
    // calls in time.
    release->wait(30s);  // never answers on its own within the limit
    return Reply::json(200, "{}");
  };
  hub.handle("POST", "/a2a/rpc", silent);
  hub.handle("GET", "/a2a/stream", silent);
  const A2aHubClient client = client_for(hub);
  // Both kinds of request at once, so the test waits for the limit only once.
  Result<Delivery> rpc = Delivery{};
  Result<A2aStreamResponse> pull;
  auto started = std::chrono::steady_clock::now();
  // Both threads share one const client but write to separate results, which are read only after
  // the joins, so no lock is needed.
  std::thread rpc_thread([&] { rpc = client.ack_task(1); });
  std::thread pull_thread([&] { pull = client.pull_stream(0); });
  rpc_thread.join();
  pull_thread.join();
  auto took = std::chrono::steady_clock::now() - started;
  // Lets the waiting handlers return now instead of sitting out the rest of their 30 seconds.
  release->open();
  EXPECT_EQ(error_of(rpc), "A2A rpc tasks/ack: Timeout was reached");
  EXPECT_EQ(error_of(pull), "A2A stream: Timeout was reached");
  EXPECT_GE(took, 15s);
  // Run one after the other, the two calls would take about 30 seconds, so this bound also
  // requires that neither holds up the other.
  EXPECT_LT(took, 20s);
}

}  // namespace
}  // namespace tolva::agent_link
