// HttpModel against the loopback fake server: the request on the wire, the answer and stream
// formats, the fallback rule, time limits, TLS, refused destinations and the key-store carrier.
#include "providers/http_model.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "common/unicode.h"
#include "common/url_check.h"
#include "support/fake_http_server.h"
#include "support/temp_workspace.h"

namespace tolva::providers {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::Gate;
using testing::RecordedRequest;
using testing::Reply;
using testing::ScopedEnv;
using testing::sse_event;

constexpr char kPath[] = "/v1/chat/completions";

// The additional brace level makes "choices" an array: nlohmann turns a list into an object only
// when each element is a name and value pair. The result is
// {"choices":[{"message":{"content":...}}]}.
std::string answer_json(std::string_view content) {
  return nlohmann::json{{"choices", {{{"message", {{"content", content}}}}}}}.dump();
}

// One stream event with the same nesting as a full answer, but with the text under "delta" instead
// of "message".
std::string delta(std::string_view content) {
  return sse_event(nlohmann::json{{"choices", {{{"delta", {{"content", content}}}}}}}.dump());
}

// Short limits keep the failing cases quick. The idle-limit test depends on 1500 ms lying between
// its 200 ms and 4000 ms pauses, so change them together.
HttpModelSettings quick_settings() {
  HttpModelSettings s;
  s.connect_timeout = 2000ms;
  s.idle_timeout = 1500ms;
  return s;
}

// The suffix is appended to the server's address as the base URL, which lets a test choose the
// route, and the key is fixed to sk-test. Without a fallback argument the model has none, so
// errors reach the caller directly.
HttpModel model_at(const FakeHttpServer& server, std::string suffix = "/v1", std::string model = "gpt-x",
                   std::optional<std::string> fallback = std::nullopt) {
  return HttpModel(server.url() + suffix, std::move(model), "sk-test", std::move(fallback), quick_settings());
}

// The headers the model chose, without the two that belong to the HTTP layer.
std::vector<std::pair<std::string, std::string>> model_headers(const RecordedRequest& r) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& h : r.headers) {
    if (h.first != "Host" && h.first != "Content-Length") out.push_back(h);
  }
  return out;
}

// at() throws when the body has no model, so a malformed request cannot pass for one with an empty
// name.
std::string model_of(const RecordedRequest& r) { return nlohmann::json::parse(r.body).at("model"); }

// Gathers streamed pieces as strings of their own, since a string_view need not outlive the call
// that delivers it. The callback holds a pointer to this object, which must therefore stay alive
// and in place while streaming.
struct Collected {
  std::vector<std::string> pieces;
  DeltaCallback callback() {
    return [this](std::string_view p) { pieces.emplace_back(p); };
  }
};

// The expected bodies list their keys alphabetically because nlohmann::json keeps object members
// sorted. The plain request has no "stream" member at all, rather than one set to false.
TEST(HttpModelRequest, ExactPathBodyAndHeadersForBothOperations) {
  FakeHttpServer server;
  server.reply("POST", kPath, Reply::json(200, answer_json("готово")));
  HttpModel model = model_at(server);
  // A user text over curl's "Expect: 100-continue" threshold.
  std::string big_user(2 * 1024 * 1024, 'u');
  ASSERT_EQ(model.complete("sys \"q\"", "привет"), "готово");
  ASSERT_TRUE(model.complete("s", big_user));

  // The route now answers with a stream; the two plain calls above have already been served by the
  // earlier JSON reply.
  server.reply("POST", kPath, Reply::sse({delta("ok"), sse_event("[DONE]")}));
  Collected got;
  ASSERT_EQ(model.complete_stream("sys", "u", got.callback()), "ok");

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].body,
            R"({"messages":[{"content":"sys \"q\"","role":"system"},{"content":"привет","role":"user"}],"model":"gpt-x"})");
  EXPECT_EQ(seen[2].body,
            R"({"messages":[{"content":"sys","role":"system"},{"content":"u","role":"user"}],"model":"gpt-x","stream":true})");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Authorization", "Bearer sk-test"}, {"X-Kavra-Client-Version", "0.1.0"}, {"Content-Type", "application/json"}};
  for (const auto& r : seen) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, kPath);
    EXPECT_EQ(model_headers(r), expected);
    // With an Expect header the client would hold back the body until the server agreed, so none
    // may be sent even for the 2 MiB text.
    EXPECT_FALSE(r.header("Expect"));
  }
  // The JSON around the text makes a complete body longer than the text alone.
  EXPECT_GT(seen[1].body.size(), big_user.size());
}

// Trailing slashes are dropped, and /v1 is added unless the path already ends in that whole
// segment. Thus /api/v1/ gives /api/v1/chat/completions, while /v10 does not count as /v1 and
// gives /v10/v1/chat/completions.
TEST(HttpModelRequest, BaseUrlNormalisation) {
  FakeHttpServer server;
  struct Case {
    std::string suffix, path;
  } cases[] = {
      {"/v1", "/v1/chat/completions"},         {"/v1///", "/v1/chat/completions"},
      {"", "/v1/chat/completions"},            {"/", "/v1/chat/completions"},
      {"/api/v1", "/api/v1/chat/completions"}, {"/api/v1/", "/api/v1/chat/completions"},
      {"/openai", "/openai/v1/chat/completions"}, {"/v10", "/v10/v1/chat/completions"},
  };
  for (const auto& c : cases) {
    // The reply is registered under the expected path only, so a wrongly built URL does not get
    // this answer.
    server.reply("POST", c.path, Reply::json(200, answer_json("x")));
    auto r = model_at(server, c.suffix).complete("s", "u");
    ASSERT_TRUE(r) << c.suffix << ": " << r.error();
    EXPECT_EQ(server.requests().back().path, c.path) << c.suffix;
  }
  EXPECT_EQ(chat_completions_url(""), "/v1/chat/completions");
}

// For a Yandex base the key decides the scheme: a "t1." prefix means Bearer, a scheme already
// stored with the key is kept, and anything else gets Api-Key. Other bases put Bearer before the
// trimmed key whatever it says, so "Api-Key x" becomes "Bearer Api-Key x".
TEST(HttpModelYandex, AuthorizationValues) {
  const std::string yandex = "https://llm.api.cloud.yandex.net/v1";
  const std::string other = "https://api.example.com/v1";
  struct Case {
    std::string base, key, expected;
  } cases[] = {
      {yandex, "AQVN-key", "Api-Key AQVN-key"},
      {yandex, "  AQVN-key \n", "Api-Key AQVN-key"},
      {yandex, "t1.iam-token", "Bearer t1.iam-token"},
      {yandex, "Api-Key stored", "Api-Key stored"},
      {yandex, "Bearer stored", "Bearer stored"},
      {yandex, "t1", "Api-Key t1"},  // too short to be a token
      {yandex, "", "Api-Key "},
      {other, "t1.iam-token", "Bearer t1.iam-token"},
      {other, "Api-Key x", "Bearer Api-Key x"},
      {other, " sk-1 ", "Bearer sk-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(auth_header_value(c.base, c.key), c.expected) << c.base << " " << c.key;
}

TEST(HttpModelYandex, FolderHeader) {
  const std::string yandex = "https://llm.api.cloud.yandex.net/v1";
  struct Case {
    std::string base, model;
    const char* env;
    std::optional<std::string> folder;
  } cases[] = {
      {yandex, "gpt://b1gfolder/yandexgpt/latest", "envfolder", "b1gfolder"},
      {yandex, "gpt:// b1g /yandexgpt", nullptr, "b1g"},
      {yandex, "gpt:///yandexgpt/latest", "envfolder", "envfolder"},
      {yandex, "gpt://no-slash", " envfolder ", "envfolder"},
      {yandex, "yandexgpt", "envfolder", "envfolder"},
      {yandex, "gpt:///yandexgpt/latest", nullptr, std::nullopt},
      {yandex, "yandexgpt", "  ", std::nullopt},
      {"https://api.example.com/v1", "gpt://b1gfolder/x", "envfolder", std::nullopt},
  };
  for (const auto& c : cases) {
    // Set anew in each pass and undone at its end, so a null entry really tests the variable's
    // absence.
    ScopedEnv env("YANDEX_FOLDER_ID", c.env);
    EXPECT_EQ(yandex_folder_header(c.base, c.model), c.folder) << c.model;
  }
}

TEST(HttpModelYandex, FolderAndKeySchemeOnTheWire) {
  FakeHttpServer server;
  // The fake sits on loopback; a path naming the Yandex host makes the base count as Yandex's.
  const std::string path = "/llm.api.cloud.yandex.net/v1/chat/completions";
  server.reply("POST", path, Reply::json(200, answer_json("ok")));
  // With the variable gone, the OpenAI-Project value can come only from the model URI.
  ScopedEnv env("YANDEX_FOLDER_ID", nullptr);
  HttpModel model(server.url() + "/llm.api.cloud.yandex.net/v1", "gpt://b1gfolder/yandexgpt", "AQVN", std::nullopt,
                  quick_settings());
  ASSERT_TRUE(model.complete("s", "u"));
  const std::vector<std::pair<std::string, std::string>> expected = {{"Authorization", "Api-Key AQVN"},
                                                                     {"X-Kavra-Client-Version", "0.1.0"},
                                                                     {"Content-Type", "application/json"},
                                                                     {"OpenAI-Project", "b1gfolder"}};
  EXPECT_EQ(model_headers(server.requests().at(0)), expected);
}

// An empty string is a valid answer, but a missing or null content is an error, and so is JSON of
// another shape such as [1]. Text that is not JSON reports the parser's own message without the
// usual prefix, which is why the cases compare only the start of the error.
TEST(HttpModelComplete, AnswerShapesAndFailures) {
  FakeHttpServer server;
  struct Case {
    Reply reply;
    std::optional<std::string> answer;  // none: fails
    std::string error_prefix;
  } cases[] = {
      {Reply::json(200, answer_json("ответ")), "ответ", ""},
      {Reply::json(200, answer_json("")), "", ""},
      {Reply::json(200, R"({"choices":[]})"), std::nullopt, "модель: пустой ответ"},
      {Reply::json(200, R"({"choices":[{"message":{"content":null}}]})"), std::nullopt, "модель: пустой ответ"},
      {Reply::json(200, "[1]"), std::nullopt, "модель: пустой ответ"},
      {Reply::text(200, "<html>"), std::nullopt, "[json.exception.parse_error"},
      {Reply::json(401, R"({"error":"bad key"})"), std::nullopt, "модель: http status: 401"},
  };
  HttpModel model = model_at(server);
  for (const auto& c : cases) {
    // Replaces the reply on the same route, so one model object serves all cases and must carry
    // nothing over from a failed call.
    server.reply("POST", kPath, c.reply);
    auto r = model.complete("s", "u");
    if (c.answer) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, *c.answer);
    } else {
      ASSERT_FALSE(r) << c.error_prefix;
      EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << r.error();
    }
  }
}

TEST(HttpModelStream, PiecesReachTheCallbackAsTheyArrive) {
  FakeHttpServer server;
  auto gate = std::make_shared<Gate>();
  // The second piece waits for the gate, and only the callback opens it. A client that collected
  // the whole body before calling back would leave the server waiting until the gate expired. The
  // closing line also has no space after "data:", which must be accepted.
  server.reply("POST", kPath, Reply::sse({delta("При")}).then_after(gate, delta("вет") + "data:[DONE]\n"));
  Collected got;
  DeltaCallback callback = [&](std::string_view p) {
    got.pieces.emplace_back(p);
    gate->open();  // the server sends the second piece only after this
  };
  auto r = model_at(server).complete_stream("s", "u", callback);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Привет");
  EXPECT_EQ(got.pieces, (std::vector<std::string>{"При", "вет"}));
  EXPECT_FALSE(gate->expired()) << "the first piece reached the callback only after the server went on";
}

// Comments, other fields, blank lines, data that is not JSON, and deltas with empty, null or
// absent content are passed over without ending the stream. What follows [DONE] is ignored, so
// only "a" and "b" remain of the four texts sent.
TEST(HttpModelStream, LinesThatCarryNoPieceAreSkipped) {
  FakeHttpServer server;
  server.reply("POST", kPath,
               Reply::sse({": keep-alive comment\n", "event: message\n", "\n", "data: not json\n",
                           "data: {\"choices\":[{\"delta\":{\"content\":\"\"}}]}\n",
                           "data: {\"choices\":[{\"delta\":{\"content\":null}}]}\n",
                           "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n", "dat\n",
                           "data:{\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n", delta("b"), "data:[DONE]\n",
                           delta("after done"), delta("more")}));
  Collected got;
  auto r = model_at(server).complete_stream("s", "u", got.callback());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "ab");
  EXPECT_EQ(got.pieces, (std::vector<std::string>{"a", "b"}));
}

// A server may hand its stream over in fragments of any size: lines, CRLF endings and the bytes
// of one character are put back together before anything is read from them.
TEST(HttpModelStream, AStreamSentOneByteAtATimeReadsAsWhole) {
  FakeHttpServer server;
  // dump() writes Cyrillic and the emoji as raw UTF-8, so sending single bytes splits each of
  // those characters: two bytes for a Cyrillic letter, four for the globe. Mixed CRLF and LF
  // endings are part of the test.
  const std::string body = ": keep-alive\r\n\r\n" + delta("При") + delta("вет 🌍") + "data: [DONE]\r\n";
  std::vector<std::string> bytes;
  for (char c : body) bytes.emplace_back(1, c);
  server.reply("POST", kPath, Reply::sse(bytes, 1ms));
  Collected got;
  auto r = model_at(server).complete_stream("s", "u", got.callback());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Привет 🌍");
  // Pieces follow the events, not the network fragments, so many one-byte sends still give two
  // callbacks.
  EXPECT_EQ(got.pieces, (std::vector<std::string>{"При", "вет 🌍"}));
}

// Once text has arrived, an error names the reason and then quotes the partial answer after a line
// break. With no text there is nothing to quote, so a bare [DONE] and a 429 status give the short
// form. Bytes that are not UTF-8 end the stream, unlike a line that is merely not JSON.
TEST(HttpModelStream, BrokenAndEmptyStreams) {
  FakeHttpServer server;
  std::string long_text;
  // Ten words of 8 characters and fifty of 9 make 530, so an error that quoted the whole text
  // would not match the expected tail.
  for (int i = 0; i < 60; ++i) long_text += "Слово-" + std::to_string(i) + " ";  // well over 500 characters
  struct Case {
    std::string name;
    Reply reply;
    std::string error;
  } cases[] = {
      {"no [DONE]", Reply::sse({delta("Прив"), delta("ет")}),
       "поток оборван: поток кончился без [DONE]\nоборвано: Привет"},
      {"cut mid-stream", Reply::sse({delta("часть")}).cut(),
       "поток оборван: чтение: Transferred a partial file\nоборвано: часть"},
      {"bad UTF-8", Reply::sse({delta("до"), "data: \xff\xfe\n"}),
       "поток оборван: чтение: stream did not contain valid UTF-8\nоборвано: до"},
      {"only [DONE]", Reply::sse({"data: [DONE]\n"}), "модель: пустой поток"},
      {"status", Reply::json(429, "{}"), "модель: http status: 429"},
      {"long partial", Reply::sse({delta(long_text)}),
       "поток оборван: поток кончился без [DONE]\nоборвано: " + std::string(utf8::suffix(long_text, 500))},
  };
  for (const auto& c : cases) {
    server.reply("POST", kPath, c.reply);
    Collected got;
    auto r = model_at(server).complete_stream("s", "u", got.callback());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

// A second request goes out only if the first error is worth it and the fallback has another name.
// The list of models the server saw is the real check: {"main"} means no second try, and {"main",
// "backup"} means exactly one.
TEST(HttpModelFallback, TriedOnceOnlyWhenWorthyDifferentAndNothingShown) {
  struct Case {
    std::string name;
    int main_status;
    std::optional<std::string> fallback;
    std::vector<std::string> models_asked;
    bool succeeds;
  } cases[] = {
      {"503 with fallback", 503, "backup", {"main", "backup"}, true},
      {"404 with fallback", 404, "backup", {"main", "backup"}, true},
      {"401 with fallback", 401, "backup", {"main"}, false},
      {"503, fallback equals model", 503, "main", {"main"}, false},
      {"503, no fallback", 503, std::nullopt, {"main"}, false},
  };
  // Both operations must follow the same rule, so each case runs once for either.
  for (bool streaming : {false, true}) {
    for (const auto& c : cases) {
      FakeHttpServer server;
      int main_status = c.main_status;
      // The status is captured by value, so the handler does not depend on the loop's variables.
      // It chooses its answer by the model named in the body, which tells the first request from
      // the fallback.
      server.handle("POST", kPath, [main_status](const RecordedRequest& r) {
        if (model_of(r) == "main") return Reply::json(main_status, R"({"error":"x"})");
        return Reply::sse({delta("from backup"), sse_event("[DONE]")});
      });
      HttpModel model = model_at(server, "/v1", "main", c.fallback);
      Collected got;
      auto r = streaming ? model.complete_stream("s", "u", got.callback()) : model.complete("s", "u");
      std::string label = c.name + (streaming ? " (stream)" : "");
      std::vector<std::string> asked;
      for (const auto& req : server.requests()) asked.push_back(model_of(req));
      EXPECT_EQ(asked, c.models_asked) << label;
      // The backup replies with a stream in both modes, which complete() cannot read as JSON. For
      // a plain call with a fallback, therefore, only the models asked are checked and not the
      // result.
      if (streaming && c.succeeds) {
        ASSERT_TRUE(r) << label << ": " << r.error();
        EXPECT_EQ(*r, "from backup");
        EXPECT_EQ(got.pieces, (std::vector<std::string>{"from backup"}));
      } else if (!c.succeeds) {
        ASSERT_FALSE(r) << label;
        // When no second try is made, the caller sees the main model's own error.
        EXPECT_EQ(r.error(), "модель: http status: " + std::to_string(c.main_status)) << label;
      }
    }
  }
}

// After a piece has reached the callback, a second model would append its answer to text already
// shown. The error here does look worthy, which proves that the shown piece is what stops the
// fallback.
TEST(HttpModelFallback, NoFallbackOnceAPieceWasShown) {
  FakeHttpServer server;
  // The broken-stream text quotes the partial answer, which here makes it look fallback-worthy.
  server.handle("POST", kPath, [](const RecordedRequest& r) {
    // No [DONE] follows, so the stream counts as broken and its error ends with the quoted "код
    // 503".
    if (model_of(r) == "main") return Reply::sse({delta("код 503")});
    return Reply::sse({delta("backup"), sse_event("[DONE]")});
  });
  Collected got;
  auto r = model_at(server, "/v1", "main", "backup").complete_stream("s", "u", got.callback());
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_fallback_worthy_error(r.error()));
  EXPECT_EQ(got.pieces, (std::vector<std::string>{"код 503"}));
  EXPECT_EQ(server.request_count(), 1u);
}

// The test works on the text alone, by substring and without regard to case. "status code" is
// enough with any number after it, and "port 15003 refused" qualifies because 15003 contains 500.
// An error text reworded elsewhere can therefore change whether a fallback is tried.
TEST(HttpModelFallback, WorthyErrorTexts) {
  struct Case {
    std::string text;
    bool worthy;
  } cases[] = {
      {"модель: http status: 429", true},  {"модель: http status: 500", true},
      {"модель: http status: 502", true},  {"модель: http status: 503", true},
      {"модель: http status: 504", true},  {"модель: http status: 404", true},
      {"Status Code 418 from proxy", true}, {"STATUS CODE 5xx", true},
      {"port 15003 refused", true},        {"модель: http status: 401", false},
      {"модель: http status: 400", false}, {"модель: пустой ответ", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_fallback_worthy_error(c.text), c.worthy) << c.text;
}

// The limit measures silence between pieces of data, not the length of the whole request. The
// steady stream lasts about 2 s against a limit of 1.5 s and must succeed; the others pause for 4
// s and must fail.
TEST(HttpModelLimits, IdleLimitEndsAStallButNotASteadyStream) {
  FakeHttpServer server;
  Reply steady = Reply::sse({});
  for (int i = 0; i < 10; ++i) steady.then(delta("."), 200ms);  // 2 s in all, never long quiet
  steady.then("data: [DONE]\n");
  server.reply("POST", "/steady/v1/chat/completions", steady);
  server.reply("POST", "/stall/v1/chat/completions", Reply::sse({delta("нача")}).then(delta("ло"), 4000ms));
  server.reply("POST", "/silent/v1/chat/completions", Reply::sse({}).then(delta("x"), 4000ms));
  // The headers and status 200 arrive at once and only the body is late, so the limit has to cover
  // waiting for the body as well.
  server.reply("POST", "/silent-json/v1/chat/completions", Reply::json(200, "").then(answer_json("x"), 4000ms));

  auto ok = model_at(server, "/steady").complete_stream("s", "u", [](std::string_view) {});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, "..........");

  const std::string idle = "read timed out: no data within the idle limit";
  auto stalled = model_at(server, "/stall").complete_stream("s", "u", [](std::string_view) {});
  ASSERT_FALSE(stalled);
  // A stall after the first piece is reported as a broken stream and keeps the text received,
  // while the silent requests below have nothing to quote and get the plain prefix.
  EXPECT_EQ(stalled.error(), "поток оборван: чтение: " + idle + "\nоборвано: нача");
  auto silent = model_at(server, "/silent").complete("s", "u");
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "модель: " + idle);
  auto silent_json = model_at(server, "/silent-json").complete("s", "u");
  ASSERT_FALSE(silent_json);
  EXPECT_EQ(silent_json.error(), "модель: " + idle);
}

// The server's certificate is accepted only through the CA file given in the settings. The second
// model lacks it and must fail during the handshake, before any request is sent.
TEST(HttpModelTls, WorksWithTheTestCaAndFailsWithout) {
  FakeHttpServer server(FakeHttpServer::Tls::kOn);
  server.reply("POST", kPath, Reply::json(200, answer_json("защищено")));
  HttpModelSettings trusted = quick_settings();
  trusted.ca_file = server.ca_file();
  HttpModel good(server.url() + "/v1", "m", "k", std::nullopt, trusted);
  EXPECT_EQ(good.complete("s", "u"), "защищено");
  HttpModel bad(server.url() + "/v1", "m", "k", std::nullopt, quick_settings());
  auto r = bad.complete("s", "u");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("модель: SSL")) << r.error();
  // The one request is from the first model; the refused connection adds none.
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpModelDestination, UnsafeBasesAreRefusedBeforeAnythingIsSent) {
  FakeHttpServer server;
  server.reply("POST", kPath, Reply::json(200, answer_json("leaked")));
  // Were the request sent, the proxy setting would carry it to the fake server.
  ScopedEnv proxy("http_proxy", server.url().c_str());
  // An inherited no_proxy could keep a request away from the proxy, and the final count of zero
  // would then prove nothing.
  ScopedEnv no_proxy("no_proxy", nullptr);
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string base;
    std::string error;
  } cases[] = {
      {"http://api.example.com/v1", "модель: Небезопасный адрес сервера: требуется HTTPS (http разрешён только для localhost)"},
      {"http://10.1.2.3:" + port, "модель: Небезопасный адрес сервера: требуется HTTPS (http разрешён только для localhost)"},
      {"http://localhost@127.0.0.1:" + port + "/v1", "модель: " + std::string(net::kUserinfoBaseReason)},
      {"http://localhost@evil.example/", "модель: " + std::string(net::kUserinfoBaseReason)},
      {"127.0.0.1:" + port, "модель: " + std::string(net::kUnparsableBaseReason)},
  };
  for (const auto& c : cases) {
    // A fallback is set on purpose: the count below also shows that a refused address does not
    // lead to a second try.
    HttpModel model(c.base, "m", "sk-secret", "fallback", quick_settings());
    auto once = model.complete("s", "u");
    auto streamed = model.complete_stream("s", "u", [](std::string_view) {});
    for (const auto* r : {&once, &streamed}) {
      ASSERT_FALSE(*r) << c.base;
      EXPECT_EQ(r->error(), c.error) << c.base;
    }
  }
  EXPECT_EQ(server.request_count(), 0u);
}

// Key and base must come together. With neither, the result is success without a model, even if a
// model name is stored; with only one it is an error that says which is absent. With both, a
// missing name is an error too, because no default is chosen silently.
TEST(HttpModelCarrier, ConfigurationStatesAndTexts) {
  ScopedEnv backend("TOLVA_KEYSTORE", "test-file");
  struct Case {
    std::string name;
    // Absent and blank are kept apart here, as no file against a file of spaces, to show that both
    // lead to the same result.
    std::optional<std::string> key, base, model;  // file contents; none: no file
    std::string error_prefix;                     // empty: no error
    bool configured;
  } cases[] = {
      {"nothing stored", {}, {}, {}, "", false},
      {"only a model name", {}, {}, "gpt-x", "", false},
      {"key without base", "sk", {}, "gpt-x",
       "неполный носитель: ключ модели есть, адреса нет — носитель настроен наполовину", false},
      {"base without key", {}, "https://api.example.com", {},
       "неполный носитель: адрес модели есть, ключа нет — носитель настроен наполовину", false},
      {"no model name", "sk", "https://api.example.com", {},
       "модель не выбрана явно: model-name отсутствует в носителе — тихого дефолта нет, выберите модель", false},
      // A blank value counts as absent, as a missing one does.
      {"blank key", " \n", "https://api.example.com", "m",
       "неполный носитель: адрес модели есть, ключа нет — носитель настроен наполовину", false},
      {"blank base", "sk", "\t", "m",
       "неполный носитель: ключ модели есть, адреса нет — носитель настроен наполовину", false},
      {"both blank", "", "", "m", "", false},
      {"blank name", "sk", "https://api.example.com", "  ",
       "модель не выбрана явно: model-name отсутствует в носителе — тихого дефолта нет, выберите модель", false},
      {"complete", "sk-carrier\n", "https://api.example.com/v1", "gpt-4o", "", true},
  };
  for (const auto& c : cases) {
    testing::TempWorkspace ws;
    // Writes the file the test-file backend reads for this persona and slot, so blank values and
    // trailing newlines reach the reader exactly as given.
    if (c.key) ws.write(".test-keys/Анна_model-key.key", *c.key);
    if (c.base) ws.write(".test-keys/Анна_model-base.key", *c.base);
    if (c.model) ws.write(".test-keys/Анна_model-name.key", *c.model);
    auto r = http_from_carrier(ws.root(), "Анна");
    if (!c.error_prefix.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << c.name << ": " << r.error();
      if (c.error_prefix.ends_with(": ")) {
        EXPECT_GT(r.error().size(), c.error_prefix.size()) << c.name;
      }
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    // The result has three states: an error, success without a model, and success with one.
    // has_value() here asks about the inner optional.
    ASSERT_EQ(r->has_value(), c.configured) << c.name;
    if (c.configured) {
      EXPECT_EQ((*r)->base_url(), "https://api.example.com/v1");
      EXPECT_EQ((*r)->model(), "gpt-4o");
      EXPECT_FALSE((*r)->fallback_model());
    }
  }
}

TEST(HttpModelCarrier, BackendErrorsAndTheConfiguredModelOnTheWire) {
  testing::TempWorkspace ws;
  {
    ScopedEnv backend("TOLVA_KEYSTORE", nullptr);
    // With no backend chosen the read itself fails. That must be an error, not "nothing stored",
    // or a broken setup would look like an unconfigured persona.
    auto r = http_from_carrier(ws.root(), "Анна");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("ключ модели в носителе повреждён: носитель не выбран")) << r.error();
  }
  // Set after the inner scope has closed, so the unset variable above no longer applies.
  ScopedEnv backend("TOLVA_KEYSTORE", "test-file");
  FakeHttpServer server;
  server.reply("POST", kPath, Reply::json(200, answer_json("из носителя")));
  ws.write(".test-keys/Анна_model-key.key", "sk-from-store");
  // The trailing slash must vanish when the URL is built, or the request would miss kPath.
  ws.write(".test-keys/Анна_model-base.key", server.url() + "/v1/");
  ws.write(".test-keys/Анна_model-name.key", "local-model");
  auto model = http_from_carrier(ws.root(), "Анна");
  // Checks both layers, the expected and the optional inside it, before the model is used.
  ASSERT_TRUE(model && *model) << (model ? "none" : model.error());
  (*model)->set_settings(quick_settings());
  EXPECT_EQ((*model)->complete("s", "u"), "из носителя");
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.header("Authorization"), "Bearer sk-from-store");
  EXPECT_EQ(model_of(seen), "local-model");
}

// An HTTP model reports no activity and asks for no permissions, yet it must accept both setters,
// since callers use them through the common interface.
TEST(HttpModelInterface, NoActivityNoPermissionsNoObservedModel) {
  HttpModel model("https://api.example.com", "m", "k");
  auto sink = std::make_shared<const std::function<void(const ProviderActivity&)>>([](const ProviderActivity&) {});
  auto handler = std::make_shared<const std::function<bool(const PermissionPrompt&)>>([](const PermissionPrompt&) {
    return true;
  });
  model.set_activity_sink(sink);
  model.set_permission_handler(handler);
  // A count of one means that the test holds the only reference; a model that stored the sink or
  // the handler would raise it to two and prolong the life of whatever they capture.
  EXPECT_EQ(sink.use_count(), 1);
  EXPECT_EQ(handler.use_count(), 1);
  EXPECT_FALSE(model.is_echo());
  EXPECT_FALSE(model.is_memory_only());
  EXPECT_FALSE(model.supports_permission_prompts());
  // No request has been made, and the model name given to the constructor is not passed off as an
  // observed one.
  EXPECT_FALSE(model.observed_model());
}

}  // namespace
}  // namespace tolva::providers
