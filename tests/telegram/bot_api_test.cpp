// The Bot API client against a loopback fake Bot API: base addresses, the five methods as the
// fake records them, the judgement of answers, token redaction, message pieces, documents and
// the time and size limits.
#include "telegram/bot_api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "harness/bot_token.h"
#include "support/error_of.h"
#include "support/fake_bot_api.h"
#include "support/fake_http_server.h"
#include "support/temp_workspace.h"
#include "telegram/api_base.h"
#include "telegram/text_tools.h"

namespace tolva::telegram {
namespace {

using namespace std::chrono_literals;
using testing::error_of;
using testing::FakeHttpServer;
using testing::Reply;
using testing::TempWorkspace;

using tolva::testing::kBotPath;
using tolva::testing::kBotToken;
// The success answer for methods whose result the tests do not look at.
const std::string kOkTrue = R"({"ok":true,"result":true})";

// Short limits make a hung call fail its test within seconds. Tests that need other times build
// their own BotApiLimits.
BotApiLimits short_limits() { return BotApiLimits{1000ms, 2000ms}; }

TEST(ApiBase, NormalisesOrRefusesTheBase) {
  struct Case {
    const char* raw;
    std::string expected;  // the base, or the error text
    bool ok;
  } cases[] = {
      {"https://api.example.org///", "https://api.example.org", true},
      {"", "https://api.telegram.org", true},
      {" /// ", "https://api.telegram.org", true},
      {"http://LocalHost:8081/", "http://LocalHost:8081", true},
      {"http://[::1]:8081", "http://[::1]:8081", true},
      {"http://127.0.0.1", "http://127.0.0.1", true},
      {"https://tg.example/custom/path", "https://tg.example/custom/path", true},
      {"http://192.168.1.5:8081", "Telegram API для внешнего адреса должен использовать https:// (получено: http://192.168.1.5:8081)", false},
      {"http://:8081", "Telegram API для внешнего адреса должен использовать https:// (получено: http://:8081)", false},
      {"http://", "некорректный адрес Telegram API: http:", false},
      {"http://localhost.attacker.example", "Telegram API для внешнего адреса должен использовать https:// (получено: http://localhost.attacker.example)", false},
      {"ftp://files.example", "некорректный адрес Telegram API: ftp://files.example", false},
      {"https:", "некорректный адрес Telegram API: https:", false},
      {"HTTPS://api.example.org", "некорректный адрес Telegram API: HTTPS://api.example.org", false},
      {"https:// /", "не указан хост Telegram API", false},
      {"http://127.0.0.1:1@attacker.example/", "некорректный адрес Telegram API: http://127.0.0.1:1@attacker.example", false},
      {"https://user:pw@api.example.org", "некорректный адрес Telegram API: https://user:pw@api.example.org", false},
      {"http://127.0.0.1:8081/?x=1", "некорректный адрес Telegram API: http://127.0.0.1:8081/?x=1", false},
      {"https://api.example.org#frag", "некорректный адрес Telegram API: https://api.example.org#frag", false},
      // A base that holds a token (a method address pasted whole) would keep it in telegram.json
      // and show it in every status; it is refused, and no refusal quotes it.
      {"https://api.telegram.org/bot123456789:AAbbCCddEEffGGhhIIjjKKllMMnnOOppQQr/",
       "некорректный адрес Telegram API: https://api.telegram.org/bot[REDACTED_TG_TOKEN]", false},
      {"http://192.168.1.5/bot123456789:AAbbCCddEEffGGhhIIjjKKllMMnnOOppQQr/getMe",
       "Telegram API для внешнего адреса должен использовать https:// (получено: http://192.168.1.5/bot[REDACTED_TG_TOKEN]/getMe)",
       false},
      {"tg.example/bot123456789:AAbbCCddEEffGGhhIIjjKKllMMnnOOppQQr",
       "некорректный адрес Telegram API: tg.example/bot[REDACTED_TG_TOKEN]", false},
  };
  for (const Case& c : cases) {
    auto base = validate_api_base(c.raw);
    if (c.ok) {
      // An unexpected refusal appears as its error text in angle brackets, so the failure shows
      // the reason and not just an empty value.
      EXPECT_EQ(base.value_or("<" + error_of(base) + ">"), c.expected) << c.raw;
    } else {
      EXPECT_EQ(error_of(base), c.expected) << c.raw;
    }
  }
}

TEST(BotApiRequests, SendsTheFiveMethodsAsTheFakeRecordsThem) {
  FakeHttpServer tg;
  tg.reply("POST", kBotPath + "/getUpdates", Reply::json(200, R"({"ok":true,"result":[]})"));
  tg.reply("POST", kBotPath + "/sendMessage", Reply::json(200, kOkTrue));
  tg.reply("POST", kBotPath + "/sendChatAction", Reply::json(200, kOkTrue));
  tg.reply("GET", kBotPath + "/getMe", Reply::json(200, R"({"ok":true,"result":{"id":42,"username":"vela_bot","first_name":"Вела"}})"));
  // The trailing slash must be dropped by the client: the fake's answers are registered under
  // paths with a single slash, and "//" would miss them.
  const std::string base = tg.url() + "/";

  // The blank and the newline around the token must be trimmed, or the path would not match. The
  // poll timeout of 60 seconds is cut to 25, as the first body below shows; the 10 of the next
  // call passes unchanged, and so does its negative offset.
  ASSERT_TRUE(get_updates(base, "  " + kBotToken + "\n", 0, 60, short_limits()));
  ASSERT_TRUE(get_updates(base, kBotToken, -7, 10, short_limits()));
  ASSERT_TRUE(send_message(base, kBotToken, -1001, "Привет", short_limits()));
  // Nothing is returned to check here, so the recorded request is the proof that the call was
  // made.
  send_chat_action(base, kBotToken, 5, "typing", short_limits());
  auto me = get_me(base, kBotToken, short_limits());
  ASSERT_TRUE(me) << error_of(me);
  EXPECT_EQ(me->id, 42);
  EXPECT_EQ(me->username, "vela_bot");
  EXPECT_EQ(me->first_name, "Вела");

  const auto seen = tg.requests();
  ASSERT_EQ(seen.size(), 5u);
  // Bodies are compared as text, so the order of keys counts: they are expected in alphabetical
  // order, without spaces, and with Cyrillic unescaped.
  EXPECT_EQ(seen[0].body, R"({"allowed_updates":["message"],"offset":0,"timeout":25})");
  EXPECT_EQ(seen[1].body, R"({"allowed_updates":["message"],"offset":-7,"timeout":10})");
  EXPECT_EQ(seen[2].body, R"({"chat_id":-1001,"text":"Привет"})");
  EXPECT_EQ(seen[3].body, R"({"action":"typing","chat_id":5})");
  // The first four requests are the POST calls. Beyond Content-Type the client may add no header
  // of its own; getMe, at index 4, has neither such a header nor a body.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(seen[i].method, "POST");
    EXPECT_EQ(seen[i].client_header_names(), std::vector<std::string>{"Content-Type"});
    EXPECT_EQ(seen[i].header("Content-Type"), "application/json");
  }
  EXPECT_EQ(seen[4].method, "GET");
  EXPECT_EQ(seen[4].path, kBotPath + "/getMe");
  EXPECT_TRUE(seen[4].body.empty());
  EXPECT_TRUE(seen[4].client_header_names().empty());
}

TEST(BotApiRequests, ABadBaseOrTokenSendsNothing) {
  FakeHttpServer tg;
  const std::string external = "http://10.0.0.1:" + std::to_string(tg.port());
  EXPECT_EQ(error_of(get_me(external, kBotToken, short_limits())),
            "Telegram API для внешнего адреса должен использовать https:// (получено: " + external + ")");
  // A chat action reports no error, so for it the request count at the end is the check.
  send_chat_action(external, kBotToken, 1, "typing", short_limits());
  // The token becomes part of the request path, where a slash or a question mark would change the
  // address that is asked. Blanks around a token are trimmed, but one inside it makes the token
  // invalid.
  for (const std::string token : {"123456789:abc/../../x", "12345:abc?x=1", "123 456:abc", ""}) {
    EXPECT_EQ(error_of(get_me(tg.url(), token, short_limits())), kBadTokenFormat) << token;
    EXPECT_EQ(error_of(send_message(tg.url(), token, 1, "x", short_limits())), kBadTokenFormat) << token;
    send_chat_action(tg.url(), token, 1, "typing", short_limits());
  }
  // Covers all calls above: the checks must fail before a connection carries anything to the fake.
  EXPECT_EQ(tg.request_count(), 0u);
}

// Two things are judged apart for an update: whether its id counts towards the next poll, and
// whether it yields a message. A bad entry is skipped without failing the whole poll.
TEST(BotApiUpdates, KeepsWellFormedMessagesInOrder) {
  FakeHttpServer tg;
  // The ids test the edges of int64. 9223372036854775808 is one above the maximum and does not
  // fit; 9223372036854775807 fits, but the next poll asks from id + 1, which would overflow, so
  // that update is dropped too. The missing and the fractional id are dropped in the same way.
  tg.reply("POST", kBotPath + "/getUpdates", Reply::json(200, R"({"ok":true,"result":[
    {"update_id":10,"message":{"chat":{"id":-100},"from":{"id":7,"username":"owner"},"text":"  привет  "}},
    {"message":{"chat":{"id":1},"text":"no update id"}},
    {"update_id":11.5,"message":{"chat":{"id":1},"text":"fractional id"}},
    {"update_id":9223372036854775808,"message":{"chat":{"id":1},"text":"too large"}},
    {"update_id":9223372036854775807,"message":{"chat":{"id":1},"text":"no offset can follow it"}},
    {"update_id":12},
    {"update_id":13,"message":{"chat":{},"text":"no chat id"}},
    {"update_id":14,"message":{"chat":{"id":2},"text":null,"caption":"not read"}},
    {"update_id":15,"message":{"chat":{"id":3},"caption":" подпись "}},
    {"update_id":16,"message":{"chat":{"id":4},"from":{"id":"x","username":5}}},
    {"update_id":17,"edited_message":{"chat":{"id":4},"text":"edited"}},
    "not an object"
  ]})"));
  auto polled = get_updates(tg.url(), kBotToken, 10, 5, short_limits());
  ASSERT_TRUE(polled) << error_of(polled);
  // Update 17 holds an edited message and yields nothing, yet its id counts. Were 16 reported, the
  // next poll would start at 17 and get the same update again.
  EXPECT_EQ(polled->last_update_id, 17) << "a skipped update is passed by the next poll too";
  // Updates 12 and 13 are missing for want of a message and of a chat id. In 14 the text is null,
  // and the caption does not replace it; in 15 there is no text key, so the trimmed caption is
  // used. In 16 the sender's fields have the wrong types and are left empty, but the message is
  // kept.
  const std::vector<TelegramIncomingMessage> expected = {
      {10, -100, 7, "owner", "привет"},
      {14, 2, std::nullopt, std::nullopt, ""},
      {15, 3, std::nullopt, std::nullopt, "подпись"},
      {16, 4, std::nullopt, std::nullopt, ""},
  };
  EXPECT_EQ(polled->messages, expected);
}

// A result of the wrong shape counts as an empty poll, not as an error. Without a last id the
// caller can tell that there is nothing to move its offset past, even though the object holds an
// update_id.
TEST(BotApiUpdates, AnObjectResultGivesNoMessages) {
  FakeHttpServer tg;
  tg.reply("POST", kBotPath + "/getUpdates", Reply::json(200, R"({"ok":true,"result":{"update_id":1}})"));
  auto polled = get_updates(tg.url(), kBotToken, 0, 5, short_limits());
  ASSERT_TRUE(polled) << error_of(polled);
  EXPECT_TRUE(polled->messages.empty());
  EXPECT_EQ(polled->last_update_id, std::nullopt);
}

// Success needs both a good status and "ok" as the boolean true: 404 with ok true fails, and so
// does 200 with the string "true". A missing description, or one that is no string, gives the
// general text. A body that is not JSON gives the parser's message after the HTTP status, and a
// token quoted by the server is replaced by the marker.
TEST(BotApiAnswers, JudgesEveryAnswerTheSameWay) {
  FakeHttpServer tg;
  struct Case {
    const char* label;
    Reply reply;
    std::string error;
  } cases[] = {
      {"conflict", Reply::json(409, R"({"ok":false,"error_code":409,"description":"Conflict: terminated by other getUpdates request"})"),
       "Telegram API HTTP 409: Conflict: terminated by other getUpdates request"},
      {"refused without description", Reply::json(200, R"({"ok":false})"),
       "Telegram API HTTP 200: неизвестная ошибка Telegram API"},
      {"description no string", Reply::json(400, R"({"ok":false,"description":7})"),
       "Telegram API HTTP 400: неизвестная ошибка Telegram API"},
      {"ok not boolean", Reply::json(200, R"({"ok":"true","result":{}})"),
       "Telegram API HTTP 200: неизвестная ошибка Telegram API"},
      {"html from a proxy", Reply::text(502, "<html>Bad Gateway</html>", "text/html"),
       "HTTP 502 разбор JSON Telegram: expected value at line 1 column 1"},
      {"not found yet ok", Reply::json(404, R"({"ok":true,"result":{}})"), "Telegram API HTTP 404: неизвестная ошибка Telegram API"},
      {"token in the description",
       Reply::json(401, R"({"ok":false,"description":"Unauthorized: https://api.telegram.org/bot)" + kBotToken + R"(/getMe"})"),
       "Telegram API HTTP 401: Unauthorized: https://api.telegram.org/bot" + std::string(harness::kBotTokenMarker) + "/getMe"},
  };
  for (const Case& c : cases) {
    // Registering the same path again replaces the previous answer, so one server can go through
    // all the cases.
    tg.reply("GET", kBotPath + "/getMe", c.reply);
    EXPECT_EQ(error_of(get_me(tg.url(), kBotToken, short_limits())), c.error) << c.label;
  }
}

TEST(BotApiAnswers, ReadsAtMostFourMebibytes) {
  FakeHttpServer tg;
  // The name alone fills the limit, so the JSON around it pushes the body over. Reading stops
  // inside the string, and the caller sees a parse error, not one about size.
  const std::string big = R"({"ok":true,"result":{"username":")" + std::string(kResponseBodyLimit, 'a') + R"("}})";
  tg.reply("GET", kBotPath + "/getMe", Reply::json(200, big));
  const std::string error = error_of(get_me(tg.url(), kBotToken, short_limits()));
  // The message is shortened because the error might quote megabytes of the body.
  EXPECT_TRUE(error.starts_with("HTTP 200 разбор JSON Telegram: ")) << error.substr(0, 200);

  // The JSON around the name takes 36 bytes, so 40 fewer letters leave the body 4 bytes under the
  // limit, and it must be read whole.
  const std::string fits = R"({"ok":true,"result":{"username":")" + std::string(kResponseBodyLimit - 40, 'b') + R"("}})";
  ASSERT_LE(fits.size(), kResponseBodyLimit);
  tg.reply("GET", kBotPath + "/getMe", Reply::json(200, fits));
  auto me = get_me(tg.url(), kBotToken, short_limits());
  ASSERT_TRUE(me) << error_of(me).substr(0, 200);
  EXPECT_EQ(me->username.size(), kResponseBodyLimit - 40);
}

TEST(BotApiAnswers, TransportFailuresNameTheMethodAndKeepTheTokenOut) {
  // Port 1: nothing listens there (a port freed by a server of this test could be taken by
  // another test's server meanwhile).
  const std::string base = "http://127.0.0.1:1";
  // The token is part of the address asked, so an error text that quotes the address would reveal
  // it.
  const std::string error = error_of(get_updates(base, kBotToken, 0, 1, short_limits()));
  EXPECT_TRUE(error.starts_with("сеть Telegram getUpdates: ")) << error;
  EXPECT_EQ(error.find(kBotToken), std::string::npos);
  EXPECT_TRUE(error_of(get_me(base, kBotToken, short_limits())).starts_with("сеть Telegram getMe: "));

  FakeHttpServer tg;
  // The status line and headers arrive, then the connection ends in the middle of the body. This
  // failure has its own prefix, apart from the one for a request that got no answer.
  tg.reply("GET", kBotPath + "/getMe", Reply::json(200, "").then(R"({"ok":tr)").cut());
  EXPECT_TRUE(error_of(get_me(tg.url(), kBotToken, short_limits())).starts_with("чтение ответа Telegram: "));
}

TEST(BotApiAnswers, TheCallLimitIsASetting) {
  FakeHttpServer tg;
  // The answer takes 1500 ms, longer than the 400 ms given to the first call.
  tg.handle("POST", kBotPath + "/getUpdates", [](const testing::RecordedRequest&) {
    std::this_thread::sleep_for(1500ms);
    return Reply::json(200, R"({"ok":true,"result":[]})");
  });
  const auto started = std::chrono::steady_clock::now();
  const std::string error = error_of(get_updates(tg.url(), kBotToken, 0, 25, BotApiLimits{500ms, 400ms}));
  // The bound lies below the server's 1500 ms, so passing it proves that the client gave up by
  // itself and did not wait for the answer. The 25 seconds asked of the long poll must not stretch
  // the limit either.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1400ms);
  EXPECT_TRUE(error.starts_with("сеть Telegram getUpdates: ")) << error;
  // The default limits wait for a long poll to end.
  EXPECT_TRUE(get_updates(tg.url(), kBotToken, 0, 25));
}

TEST(BotApiMessages, SendsLongTextsInPiecesAndStopsAtTheFirstFailure) {
  FakeHttpServer tg;
  tg.reply("POST", kBotPath + "/sendMessage", Reply::json(200, kOkTrue));
  // 7800 letters are exactly two pieces of 3900, with no empty third one.
  ASSERT_TRUE(send_message(tg.url(), kBotToken, 5, std::string(7800, 'x'), short_limits()));
  // A text of blanks succeeds without sending anything, which is why two requests are still
  // expected below.
  ASSERT_TRUE(send_message(tg.url(), kBotToken, 5, " \n ", short_limits()));
  auto seen = tg.requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& r : seen) EXPECT_EQ(r.body, R"({"chat_id":5,"text":")" + std::string(3900, 'x') + R"("})");

  // The second answer would accept a piece, so an error returned here can come only from the
  // first.
  tg.replies("POST", kBotPath + "/sendMessage",
             {Reply::json(400, R"({"ok":false,"description":"Bad Request: chat not found"})"), Reply::json(200, kOkTrue)});
  EXPECT_EQ(error_of(send_message(tg.url(), kBotToken, 5, std::string(7800, 'y'), short_limits())),
            "Telegram API HTTP 400: Bad Request: chat not found");
  // Two requests from before and one now: after the refused piece the rest of the text is not
  // sent.
  EXPECT_EQ(tg.request_count(), 3u);
}

TEST(BotApiMessages, CutsPiecesThatTelegramWouldCountTooLong) {
  FakeHttpServer tg;
  tg.reply("POST", kBotPath + "/sendMessage", Reply::json(200, kOkTrue));
  // One such emoji is a single character but two UTF-16 units, so 3000 of them make 6000 units. A
  // cut by characters at 3900 would put them all in one message.
  std::string emoji;
  for (int i = 0; i < 3000; ++i) emoji += "😀";
  ASSERT_TRUE(send_message(tg.url(), kBotToken, 5, emoji, short_limits()));
  const auto seen = tg.requests();
  ASSERT_EQ(seen.size(), 2u);
  std::string joined;
  for (const auto& r : seen) {
    const std::string text = nlohmann::json::parse(r.body).at("text").get<std::string>();
    EXPECT_LE(utf16_length(text), kMessagePieceUtf16);
    joined += text;
  }
  // The joined pieces must give back the text: nothing is lost at the cut, and no emoji is split
  // in two.
  EXPECT_EQ(joined, emoji);
}

class BotApiDocuments : public ::testing::Test {
 protected:
  // The server would accept any document, so a refusal in these tests comes from the client's own
  // checks.
  void SetUp() override { tg_.reply("POST", kBotPath + "/sendDocument", Reply::json(200, R"({"ok":true,"result":{}})")); }

  // Hides the imported error_of inside the fixture, since send_document fails with a struct that
  // keeps its message in a field. "<no error>" marks a success.
  static std::string error_of(const std::expected<std::string, DocumentSendFailure>& sent) {
    return sent ? std::string("<no error>") : sent.error().text;
  }

  FakeHttpServer tg_;
  TempWorkspace ws_;
};

TEST_F(BotApiDocuments, SendsAMultipartFormWithTheFileBytes) {
  // The length of 12 is needed: without it the string would end at the zero byte. The line break
  // and the zero show that the file is sent as bytes, not as text.
  const auto path = ws_.write("отчёт \"итог\".pdf", std::string("%PDF\r\n\0bytes", 12));
  auto name = send_document(tg_.url(), kBotToken, -100, path.string(), "  квартал  ", short_limits());
  ASSERT_TRUE(name) << error_of(name);
  // A double quote would end the filename="…" field early, so it is replaced by an underscore. The
  // name returned is the one sent.
  EXPECT_EQ(*name, "отчёт _итог_.pdf");
  // A caption of blanks must leave its form part out altogether, as the check on the second body
  // shows.
  ASSERT_TRUE(send_document(tg_.url(), kBotToken, 7, path.string(), "   ", short_limits()));

  const auto seen = tg_.requests();
  ASSERT_EQ(seen.size(), 2u);
  const std::string type = seen[0].header("Content-Type").value_or("");
  ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=----TolvaTgBoundary")) << type;
  const std::string boundary = type.substr(type.find('=') + 1);
  EXPECT_EQ(boundary.size(), std::string("----TolvaTgBoundary").size() + 32);
  // The boundary differs from call to call, so it is taken from the header and the form is rebuilt
  // around it. The comparison covers each byte: the order of the parts, the line breaks and the
  // closing "--".
  const std::string expected = "--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"chat_id\"\r\n\r\n-100\r\n" +
                               "--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"caption\"\r\n\r\nквартал\r\n" +
                               "--" + boundary + "\r\n" +
                               "Content-Disposition: form-data; name=\"document\"; filename=\"отчёт _итог_.pdf\"\r\n" +
                               "Content-Type: application/octet-stream\r\n\r\n" + std::string("%PDF\r\n\0bytes", 12) + "\r\n" +
                               "--" + boundary + "--\r\n";
  EXPECT_EQ(seen[0].body, expected);
  EXPECT_EQ(seen[1].body.find("name=\"caption\""), std::string::npos);
  // The header contains the boundary, so two sends of the same file must differ here.
  EXPECT_NE(seen[1].header("Content-Type"), seen[0].header("Content-Type"));
}

// Telegram refuses a caption over 1024 UTF-16 code units, and an approved file with a long caption
// would fail at every approval: the caption is cut instead, and one at the limit goes whole.
TEST_F(BotApiDocuments, CutsACaptionTelegramWouldRefuse) {
  const auto path = ws_.write("a.txt", "x");
  // 1022 letters and an emoji of two units make exactly 1024.
  const std::string at_limit = std::string(1022, 'a') + "😀";
  // 1000 + 30 + 2 gives 1032 units, 8 over the limit.
  const std::string over = std::string(1000, 'a') + std::string(30, 'b') + "😀";
  ASSERT_TRUE(send_document(tg_.url(), kBotToken, 1, path.string(), at_limit, short_limits()));
  ASSERT_TRUE(send_document(tg_.url(), kBotToken, 1, path.string(), over, short_limits()));

  const auto seen = tg_.requests();
  ASSERT_EQ(seen.size(), 2u);
  // Takes the text from the part's blank line to the next line break, so it suits captions of a
  // single line.
  auto caption_of = [](const std::string& body) {
    const std::string head = "name=\"caption\"\r\n\r\n";
    const size_t from = body.find(head) + head.size();
    return body.substr(from, body.find("\r\n", from) - from);
  };
  EXPECT_EQ(caption_of(seen[0].body), at_limit);
  // The ellipsis is one unit and counts towards the limit: 1000 + 23 + 1 = 1024.
  EXPECT_EQ(caption_of(seen[1].body), std::string(1000, 'a') + std::string(23, 'b') + "…");
  EXPECT_EQ(utf16_length(caption_of(seen[1].body)), kCaptionUtf16);
}

TEST_F(BotApiDocuments, RefusesWhatItMayNotOrCannotSend) {
  ws_.write("folder/x.txt", "x");
  const auto missing = ws_.path("missing.pdf");
  // The link lies in the workspace but its target does not, so judging the path by its own
  // location would let the file through.
  std::filesystem::create_symlink("/etc/hostname", ws_.path("link-to-etc"));
  // An empty error means that any refusal will do and its wording is not fixed; the other rows
  // compare the whole text.
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {ws_.path("folder").string(), "не файл: " + ws_.path("folder").string()},
      {missing.string(), "файл недоступен " + missing.string() + ": No such file or directory"},
      {"/etc/hostname", ""},
      {ws_.path("link-to-etc").string(), ""},
      {"   ", "путь не указан"},
  };
  for (const Case& c : cases) {
    const std::string error = error_of(send_document(tg_.url(), kBotToken, 1, c.path, "", short_limits()));
    if (c.error.empty()) {
      EXPECT_NE(error, "<no error>") << c.path;
    } else {
      EXPECT_EQ(error, c.error) << c.path;
    }
  }
  // The checks must come before the upload: no case may reach the server.
  EXPECT_EQ(tg_.request_count(), 0u);
}

TEST_F(BotApiDocuments, TakesAFileOfExactlyTheLimitAndNoByteMore) {
  const auto at_limit = ws_.path("at-limit.bin");
  const auto over = ws_.path("over.bin");
  std::ofstream(at_limit).close();
  std::ofstream(over).close();
  // Resizing an empty file sets its length without writing 25 MiB of data from the test.
  std::filesystem::resize_file(at_limit, kDocumentSizeLimit);
  std::filesystem::resize_file(over, kDocumentSizeLimit + 1);
  // 26214400 is 25 * 1024 * 1024, and this file is one byte longer. It goes first, so that the
  // count of zero shows it was refused before sending.
  EXPECT_EQ(error_of(send_document(tg_.url(), kBotToken, 1, over.string(), "", short_limits())),
            "файл слишком велик для Telegram (26214401 байт > лимита 26214400)");
  EXPECT_EQ(tg_.request_count(), 0u);
  // The whole 25 MiB travel in this call, so it gets 20 seconds in place of the usual two.
  auto sent = send_document(tg_.url(), kBotToken, 1, at_limit.string(), "", BotApiLimits{1000ms, 20000ms});
  ASSERT_TRUE(sent) << error_of(sent);
  ASSERT_EQ(tg_.request_count(), 1u);
  // The form parts around the file make the body longer than the file itself, so the limit applies
  // to the file and not to the request.
  EXPECT_GT(tg_.requests()[0].body.size(), kDocumentSizeLimit);
}

}  // namespace
}  // namespace tolva::telegram
