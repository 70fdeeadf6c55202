// The HTTP client and the secret-destination check, against the loopback fake server.
#include "common/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/url_check.h"
#include "support/error_of.h"
#include "support/fake_http_server.h"
#include "support/temp_workspace.h"

namespace tolva::http {
namespace {

using namespace std::chrono_literals;
using testing::error_of;
using testing::FakeHttpServer;
using testing::Gate;
using testing::Reply;

// The server records each exchange and the checks run after the loop, so the calls must stay
// sequential: record `i` is matched with `cases[i]` by position alone.
TEST(HttpClientRequest, SendsMethodHeadersInOrderAndBodyWithoutExpectOrAccept) {
  FakeHttpServer server;
  server.reply("POST", "/v1/items", Reply::json(200, "{}"));
  server.reply("DELETE", "/v1/items/7", Reply::json(200, "{}"));
  // Registered without a query, yet it must answer the GET sent to `/v1/items?a=1`. The recorded
  // path and query are checked apart at the end.
  server.reply("GET", "/v1/items", Reply::json(200, "{}"));
  // A body over curl's threshold (1 MiB in this version) is where it would add "Expect: 100-continue".
  std::string body(2 * 1024 * 1024, 'x');
  struct Case {
    std::string method, path, body;
  } cases[] = {{"POST", "/v1/items", body}, {"DELETE", "/v1/items/7", ""}, {"GET", "/v1/items?a=1", ""}};
  for (const auto& c : cases) {
    // The names are in neither alphabetical nor any other natural order, with Zeta first and Alpha
    // last, so a client that sorted or regrouped them would be caught.
    Request req{c.method, server.url() + c.path, {{"Zeta", "1"}, {"Authorization", "Bearer k"}, {"Content-Type", "text/plain"}, {"Alpha", "a b"}},
                c.body};
    auto resp = send(req);
    ASSERT_TRUE(resp) << c.method << ": " << resp.error();
    EXPECT_EQ(resp->status, 200);
  }
  auto seen = server.requests();
  // Stops the test on a wrong count, since the loop below indexes the three-element `cases` with
  // the server's record numbers.
  ASSERT_EQ(seen.size(), 3u);
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, cases[i].method);
    // The whole list is compared, so an additional name in it, such as Accept, fails as surely as
    // a changed order does.
    EXPECT_EQ(seen[i].client_header_names(), (std::vector<std::string>{"Zeta", "Authorization", "Content-Type", "Alpha"})) << cases[i].method;
    EXPECT_EQ(seen[i].header("Alpha"), "a b");
    EXPECT_FALSE(seen[i].header("Expect"));
    EXPECT_EQ(seen[i].body, cases[i].body);
  }
  EXPECT_EQ(seen[2].path, "/v1/items");
  EXPECT_EQ(seen[2].query, "a=1");
}

TEST(HttpClientRequest, HeaderWithLineBreakIsRefusedBeforeSending) {
  FakeHttpServer server;
  // Covers a CR LF in a value, a bare line feed in a name, and an empty name. The first would
  // otherwise reach the wire as a second header line.
  for (Header bad : {Header{"X-Key", "a\r\nInjected: yes"}, Header{"X\nY", "v"}, Header{"", "v"}}) {
    auto resp = send({"GET", server.url() + "/", {bad}, ""});
    EXPECT_FALSE(resp);
  }
  // The error alone would prove little, because no reply is registered for `/` and a request that
  // did go out would fail with 404 as well. The zero count shows that nothing was sent.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClientResponse, StatusHandling) {
  FakeHttpServer server;
  server.reply("GET", "/ok", Reply::json(200, R"({"a":1})"));
  Reply moved = Reply::text(302, "");
  moved.headers = {{"Location", "/target"}};
  server.reply("GET", "/moved", moved);
  server.reply("GET", "/busy", Reply::json(503, R"({"error":"busy"})"));
  server.reply("GET", "/empty-denied", Reply::text(401, ""));

  struct Case {
    std::string path;
    bool accept_errors;
    std::optional<long> status;  // none: the call fails
    // Its meaning follows `status`: the exact body when a status is set, otherwise a part of the
    // error text. Failing rows must keep the form "http status: NNN", because the check below cuts
    // off that 13-character prefix and parses the rest, so "http status: 503" yields 503. A row of
    // another shape would break `std::stol`.
    std::string body_or_error;
  } cases[] = {
      {"/ok", false, 200, R"({"a":1})"},
      {"/moved", false, 302, ""},  // never followed
      {"/busy", false, std::nullopt, "http status: 503"},
      {"/empty-denied", false, std::nullopt, "http status: 401"},
      {"/missing", false, std::nullopt, "http status: 404"},
      {"/busy", true, 503, R"({"error":"busy"})"},
  };
  for (const auto& c : cases) {
    Options options;
    // The same 503 from `/busy` is tried both ways: by default it turns into an error that keeps
    // only the status, and with this option it comes back as a response with its body.
    options.accept_error_status = c.accept_errors;
    auto resp = send({"GET", server.url() + c.path, {}, ""}, options);
    if (c.status) {
      ASSERT_TRUE(resp) << c.path << ": " << resp.error();
      EXPECT_EQ(resp->status, *c.status) << c.path;
      EXPECT_EQ(resp->body, c.body_or_error) << c.path;
    } else {
      ASSERT_FALSE(resp) << c.path;
      EXPECT_NE(resp.error().find(c.body_or_error), std::string::npos) << resp.error();
      // The failure tells which status the server answered with.
      EXPECT_EQ(error_status_of(resp.error()), std::stol(c.body_or_error.substr(13))) << resp.error();
    }
  }
  // Other failures carry no status.
  auto refused = send({"GET", "http://127.0.0.1:1/", {}, ""});
  ASSERT_FALSE(refused);
  EXPECT_EQ(error_status_of(refused.error()), std::nullopt) << refused.error();
  // A status that is not wholly numeric gives no value, rather than the 2 that a lenient number
  // parse would return.
  EXPECT_EQ(error_status_of("http status: 2xx"), std::nullopt);
  // The server's own record is the proof that the 302 was not followed: a request to its Location
  // would show up here.
  for (const auto& r : server.requests()) EXPECT_NE(r.path, "/target");
  // The redirect's own headers are still readable.
  auto moved_resp = send({"GET", server.url() + "/moved", {}, ""});
  ASSERT_TRUE(moved_resp);
  // The server set this header as "Location" and it is asked for in lower case, so the lookup must
  // not depend on case.
  EXPECT_EQ(moved_resp->header("location"), "/target");
}

TEST(HttpClientResponse, BodyLimitAllowsExactlyTheLimit) {
  FakeHttpServer server;
  server.reply("GET", "/exact", Reply::text(200, std::string(1000, 'a')));
  server.reply("GET", "/over", Reply::text(200, std::string(1001, 'a')));
  // The parts are 600 and 401 bytes, 1001 together. Neither is over the limit alone, so the client
  // has to count across parts to refuse this one.
  server.reply("GET", "/streamed-over", Reply::text(200, "").then(std::string(600, 'b')).then(std::string(401, 'b')));
  Options options;
  options.max_body_bytes = 1000;
  auto exact = send({"GET", server.url() + "/exact", {}, ""}, options);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->body.size(), 1000u);
  for (const char* path : {"/over", "/streamed-over"}) {
    auto over = send({"GET", server.url() + path, {}, ""}, options);
    ASSERT_FALSE(over) << path;
    EXPECT_EQ(over.error(), "response body exceeds the size limit");
  }
}

// With truncation the body stops at the limit, even when the rest never comes (the stalled
// part would hold the call for seconds), and only a longer body is marked as cut.
TEST(HttpClientResponse, TruncatedBodyStopsAtTheLimit) {
  FakeHttpServer server;
  // Holds back the last part of `/long` until the end of the test, so the call can return in time
  // only if the client stops reading by itself.
  auto never = std::make_shared<Gate>();
  server.reply("GET", "/exact", Reply::text(200, std::string(1000, 'a')));
  // The parts before the gate make 1500 bytes, so the limit of 1000 falls inside the second one:
  // all 600 of "b" are kept and the first 400 of the 900 "c".
  server.reply("GET", "/long", Reply::text(200, "").then(std::string(600, 'b')).then(std::string(900, 'c')).then_after(never, "d"));
  Options options;
  options.max_body_bytes = 1000;
  options.truncate_body = true;
  auto exact = send({"GET", server.url() + "/exact", {}, ""}, options);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->body.size(), 1000u);
  // Reaching the limit is not enough to be marked as cut: this body has exactly 1000 bytes and
  // nothing after them.
  EXPECT_FALSE(exact->truncated);

  const auto started = std::chrono::steady_clock::now();
  auto cut = send({"GET", server.url() + "/long", {}, ""}, options);
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ(cut->body, std::string(600, 'b') + std::string(400, 'c'));
  EXPECT_TRUE(cut->truncated);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  // Opened only after the timing check, this releases the part still held back so that the server
  // is not left waiting on the gate.
  never->open();
}

// The head callback runs once the status is in, so a failure after it was met while reading
// the body; a refused connection never reaches it.
TEST(HttpClientResponse, HeadCallbackTellsABodyFailureFromNoAnswer) {
  FakeHttpServer server;
  server.reply("GET", "/cut", Reply::text(200, "").then("partial").cut());
  Options options;
  options.accept_error_status = true;
  int heads = 0;
  long status = 0;
  // Counts the calls as well as keeping the status, so a callback run twice for one response would
  // fail the test too.
  auto cut = send({"GET", server.url() + "/cut", {}, ""}, options, [&](const Response& head) {
    ++heads;
    status = head.status;
  });
  EXPECT_FALSE(cut);
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(status, 200);

  // Reset so that the zero expected below speaks for the refused connection alone.
  heads = 0;
  auto refused = send({"GET", "http://127.0.0.1:1/x", {}, ""}, options, [&](const Response&) { ++heads; });
  EXPECT_FALSE(refused);
  EXPECT_EQ(heads, 0);
}

// A caller that needs only the status gets it as soon as the head is in, whatever the body does.
TEST(HttpClientResponse, HeadOnlyEndsAtTheHeadWhateverTheBody) {
  FakeHttpServer server;
  auto never = std::make_shared<Gate>();
  server.reply("GET", "/stall", Reply::text(200, "").then_after(never, "late"));
  server.reply("GET", "/refused", Reply::text(401, "").then_after(never, "late"));
  server.reply("GET", "/whole", Reply::text(200, "body"));
  Options options;
  // Without this the 401 from `/refused` would come back as an error instead of a response
  // carrying the status.
  options.accept_error_status = true;
  options.head_only = true;
  // Longer than the 2 s allowed below, so a call that ended only through the idle limit would
  // still fail the timing check.
  options.idle_timeout = 5s;
  for (const auto& [path, status] : {std::pair{"/stall", 200L}, std::pair{"/refused", 401L}, std::pair{"/whole", 200L}}) {
    SCOPED_TRACE(path);
    const auto started = std::chrono::steady_clock::now();
    auto reply = send({"GET", server.url() + path, {}, ""}, options);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, status);
    // Holds for `/whole` too, whose body does arrive: with `head_only` the body is dropped, not
    // returned when it happens to be there.
    EXPECT_EQ(reply->body, "");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  }
  never->open();
}

TEST(HttpClientStream, LinesReachTheCallbackWhileTheBodyIsStillComing) {
  FakeHttpServer server;
  auto gate = std::make_shared<Gate>();
  // The second part is held back until the client has seen the first line.
  server.reply("GET", "/events",
               Reply::text(200, "", "text/event-stream").then("one\ntw").then_after(gate, "o\nlast without feed"));
  std::vector<std::string> lines;
  bool head_seen_first = false;
  auto resp = stream_lines(
      {"GET", server.url() + "/events", {}, ""}, {},
      [&](std::string_view line) {
        lines.emplace_back(line);
        // Opening the gate from inside the callback makes the server depend on the client. If
        // lines were handed over only at the end of the body, the gate would run out instead,
        // which the `expired()` check reports.
        if (lines.size() == 1) gate->open();
        return true;
      },
      [&](const Response& head) { head_seen_first = lines.empty() && head.status == 200; });
  ASSERT_TRUE(resp) << resp.error();
  EXPECT_TRUE(head_seen_first);
  EXPECT_FALSE(gate->expired()) << "the first line reached the callback only after the server went on";
  // "tw" and "o\n" come in different parts and must be joined into one line. Each line keeps its
  // feed, and the text after the last feed is delivered as a line of its own when the body ends.
  EXPECT_EQ(lines, (std::vector<std::string>{"one\n", "two\n", "last without feed"}));
  EXPECT_TRUE(resp->body.empty());
  EXPECT_EQ(resp->header("Content-Type"), "text/event-stream");
}

TEST(HttpClientStream, EndsAndFailures) {
  FakeHttpServer server;
  // "a" and "b" arrive together, so after the callback declines more, the line already received
  // must be held back as well, not just the one still 2 s away.
  server.reply("GET", "/stop", Reply::text(200, "", "text/plain").then("a\nb\n").then("c\n", 2000ms));
  server.reply("GET", "/cut", Reply::text(200, "", "text/plain").then("a\n").cut());
  server.reply("GET", "/fail", Reply::text(500, "line\n"));

  struct Case {
    std::string path;
    std::optional<std::string> error_part;  // none: succeeds
    std::vector<std::string> lines;
  } cases[] = {
      {"/stop", std::nullopt, {"a\n"}},  // the callback stops after the first line
      {"/cut", "Transferred a partial file", {"a\n"}},
      {"/fail", "http status: 500", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    bool head = false;
    auto resp = stream_lines(
        {"GET", server.url() + c.path, {}, ""}, {},
        [&](std::string_view line) {
          lines.emplace_back(line);
          // Returning false ends the stream without making it an error: the `/stop` case expects a
          // successful result.
          return c.path != "/stop";
        },
        [&](const Response&) { head = true; });
    if (c.error_part) {
      ASSERT_FALSE(resp) << c.path;
      EXPECT_NE(resp.error().find(*c.error_part), std::string::npos) << resp.error();
    } else {
      EXPECT_TRUE(resp) << resp.error();
    }
    EXPECT_EQ(lines, c.lines) << c.path;
    // An error status that is not accepted fails before either callback runs, so `/fail` shows
    // neither a head nor its line. The other two cases have a 200 and get the head callback even
    // when the body is cut later.
    EXPECT_EQ(head, c.path != "/fail") << c.path;
  }
}

// A line past the limit fails the stream, or with truncate_long_lines reaches the callback cut
// to the limit while the rest of it is passed over, whether its line feed comes in a later
// chunk or in the same one.
TEST(HttpClientStream, ALineLongerThanTheLimitFailsOrIsCut) {
  FakeHttpServer server;
  const Reply long_lines =
      Reply::text(200, "", "text/plain").then("ab\nxxxx").then("xxxx").then("xx\nyyyyyyyy\ncd\n", 100ms);
  // Two copies are queued because each pass of the loop below makes one request.
  server.replies("GET", "/long", {long_lines, long_lines});
  for (const bool cut : {false, true}) {
    Options options;
    // For a stream this limit applies to each line and not to the body as a whole: the 26 bytes
    // sent are well over 5, yet "cd" still arrives in the cutting pass.
    options.max_body_bytes = 5;
    options.truncate_long_lines = cut;
    std::vector<std::string> lines;
    auto resp = stream_lines({"GET", server.url() + "/long", {}, ""}, options,
                             [&](std::string_view line) { return lines.emplace_back(line), true; });
    if (!cut) {
      EXPECT_EQ(error_of(resp), "response line exceeds the size limit");
      EXPECT_EQ(lines, (std::vector<std::string>{"ab\n"}));
      continue;
    }
    ASSERT_TRUE(resp) << resp.error();
    EXPECT_TRUE(resp->truncated);
    // The ten "x" come as 4, 4 and 2 over three parts and are cut after the fifth; the eight "y"
    // lie within one part and are cut the same way. A cut line loses its feed, while short lines
    // keep theirs.
    EXPECT_EQ(lines, (std::vector<std::string>{"ab\n", "xxxxx", "yyyyy", "cd\n"}));
  }
}

TEST(HttpClientTimeouts, IdleLimitCutsAStallButNotASteadyTrickle) {
  FakeHttpServer server;
  Reply trickle = Reply::text(200, "", "text/plain");
  // The total of 2 s is beyond the 1.5 s idle limit while each pause is only 200 ms, so the call
  // succeeds only if the limit starts afresh with new data.
  for (int i = 0; i < 10; ++i) trickle.then("x\n", 200ms);  // 2 s in all, never long quiet
  server.reply("GET", "/trickle", trickle);
  server.reply("GET", "/stall", Reply::text(200, "", "text/plain").then("x\n").then("y\n", 4000ms));
  server.reply("GET", "/silent", Reply::text(200, "", "text/plain").then("x\n", 4000ms));
  Options options;
  options.idle_timeout = 1500ms;

  auto steady = send({"GET", server.url() + "/trickle", {}, ""}, options);
  ASSERT_TRUE(steady) << steady.error();
  EXPECT_EQ(steady->body.size(), 20u);

  // `/stall` goes quiet after one line and `/silent` before any, so the idle limit must also cover
  // the wait for the first byte of the body.
  for (const char* path : {"/stall", "/silent"}) {
    size_t lines = 0;
    auto stalled =
        stream_lines({"GET", server.url() + path, {}, ""}, options, [&](std::string_view) { return ++lines, true; });
    ASSERT_FALSE(stalled) << path;
    EXPECT_EQ(stalled.error(), "read timed out: no data within the idle limit");
    EXPECT_EQ(lines, std::string_view(path) == "/stall" ? 1u : 0u);
  }

  Options whole = options;
  // The trickle is not idle long enough to trip the other limit, so only the total can end this
  // call, 700 ms into a body of 2 s. The texts differ, which lets a caller tell the two limits
  // apart.
  whole.total_timeout = 700ms;
  auto bounded = send({"GET", server.url() + "/trickle", {}, ""}, whole);
  ASSERT_FALSE(bounded);
  EXPECT_EQ(bounded.error(), "Timeout was reached");
}

TEST(HttpClientTimeouts, AStopRequestEndsAWaitingExchange) {
  FakeHttpServer server;
  // The handler sleeps before it returns a reply, so the client is stopped while it has not yet
  // received anything. The 2.5 s bound below is shorter than this sleep, which rules out a call
  // that simply waited for the answer.
  server.handle("GET", "/poll", [](const testing::RecordedRequest&) {
    std::this_thread::sleep_for(3000ms);
    return Reply::text(200, "late");
  });
  std::stop_source source;
  Options options;
  options.stop = source.get_token();
  // Declared after `source`, which it uses by reference: the thread is joined on destruction
  // before `source` goes away.
  std::jthread stopper([&source] {
    std::this_thread::sleep_for(300ms);
    source.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  auto cancelled = send({"GET", server.url() + "/poll", {}, ""}, options);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "request cancelled");
}

TEST(HttpClientTimeouts, BodyLimitCountsFromTheHeadAndEndsAStreamOnTime) {
  FakeHttpServer server;
  // Each head arrives after 600 ms, so a limit counted from the request would trip earlier.
  auto delayed = [](Reply reply) {
    // The reply is captured by copy because the returned handler outlives this call and its
    // parameter.
    return [reply](const testing::RecordedRequest&) {
      std::this_thread::sleep_for(600ms);
      return reply;
    };
  };
  server.handle("GET", "/quick", delayed(Reply::text(200, "whole body")));
  server.handle("GET", "/slow", delayed(Reply::text(200, "", "text/plain").then("a\n").then("b\n", 2500ms)));
  server.handle("GET", "/quiet", delayed(Reply::text(200, "", "text/plain").then("late\n", 2500ms)));
  Reply endless = Reply::text(200, "", "text/event-stream");
  for (int i = 0; i < 40; ++i) endless.then("tick\n", 100ms);  // 4 s of steady lines
  server.handle("GET", "/endless", delayed(endless));
  Options options;
  // `/quick` needs about 600 ms for its head and then has the full 800 ms for its body. For the
  // slow paths the end is due near 1400 ms; a limit counted from the request would end them near
  // 800 ms and miss the lower bound below.
  options.body_timeout = 800ms;

  bool head = false;
  auto quick = send({"GET", server.url() + "/quick", {}, ""}, options, [&](const Response&) { head = true; });
  ASSERT_TRUE(quick) << quick.error();
  EXPECT_EQ(quick->body, "whole body");
  EXPECT_TRUE(head);

  // A body that stops halfway and one that never starts: the head is in, and the limit ends both.
  for (const char* path : {"/slow", "/quiet"}) {
    // Cleared for each path, since the `/quick` call and the previous pass leave it true.
    head = false;
    auto started = std::chrono::steady_clock::now();
    auto slow = send({"GET", server.url() + path, {}, ""}, options, [&](const Response&) { head = true; });
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(slow) << path;
    EXPECT_EQ(slow.error(), "response body timed out");
    EXPECT_TRUE(head) << path << ": the head came before the body failed";
    // 600 ms to the head and the 800 ms window, with room for a loaded machine; the rest of the
    // body would come only after 3.1 s.
    EXPECT_GE(took, 1400ms) << path;
    EXPECT_LT(took, 2900ms) << path;
  }

  size_t lines = 0;
  auto stream = stream_lines({"GET", server.url() + "/endless", {}, ""}, options,
                             [&](std::string_view) { return ++lines, true; });
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error(), "response body timed out");
  // With a line each 100 ms, an 800 ms window holds about eight. The lower bound leaves room for a
  // slow machine, and the upper one shows that steady data does not extend the window, as it would
  // an idle limit.
  EXPECT_GE(lines, 4u);
  EXPECT_LE(lines, 9u);
}

TEST(HttpClientConnect, UnreachablePeerAndLoopbackBypassesProxy) {
  // A bound socket that never listens: its port refuses connections and stays ours meanwhile.
  int reserved = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port stays zero from the initialisation above, so the system picks a free one at bind, and
  // it has to be read back before it can be used in the URL.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(reserved, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(reserved, reinterpret_cast<sockaddr*>(&addr), &len);
  int closed_port = ntohs(addr.sin_port);
  auto refused = send({"GET", "http://127.0.0.1:" + std::to_string(closed_port) + "/", {}, ""});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Couldn't connect to server");
  ::close(reserved);

  // A dead proxy in the environment must not be used for loopback peers.
  FakeHttpServer server;
  server.reply("GET", "/", Reply::text(200, "direct"));
  testing::ScopedEnv http_proxy("http_proxy", "http://127.0.0.1:9");
  testing::ScopedEnv all_proxy("ALL_PROXY", "http://127.0.0.1:9");
  // A null value unsets the variable, so an exemption inherited from the caller's environment
  // cannot be what makes the direct calls succeed.
  testing::ScopedEnv no_proxy("NO_PROXY", nullptr);
  for (std::string host : {"127.0.0.1", "localhost"}) {
    auto resp = send({"GET", "http://" + host + ":" + std::to_string(server.port()) + "/", {}, ""});
    ASSERT_TRUE(resp) << host << ": " << resp.error();
    EXPECT_EQ(resp->body, "direct");
  }

  for (std::string bad : {"", "ftp://127.0.0.1/", "not a url"}) EXPECT_FALSE(send({"GET", bad, {}, ""})) << bad;
}

TEST(HttpClientTls, TrustsOnlyTheGivenCa) {
  FakeHttpServer server(FakeHttpServer::Tls::kOn);
  server.reply("POST", "/secure", Reply::json(200, R"({"ok":true})"));
  Options trusted;
  // The option is what separates the two outcomes: the same server and path are accepted with its
  // CA file and refused below with default options.
  trusted.ca_file = server.ca_file();
  for (std::string host : {"127.0.0.1", "localhost"}) {
    auto resp = send({"POST", "https://" + host + ":" + std::to_string(server.port()) + "/secure",
                      {{"Content-Type", "application/json"}}, "{}"},
                     trusted);
    ASSERT_TRUE(resp) << host << ": " << resp.error();
    EXPECT_EQ(resp->body, R"({"ok":true})");
  }
  auto untrusted = send({"POST", server.url() + "/secure", {}, "{}"});
  ASSERT_FALSE(untrusted);
  // Only "SSL" is looked for, as the rest of the wording can differ with the TLS library.
  EXPECT_NE(untrusted.error().find("SSL"), std::string::npos) << untrusted.error();
  // Two requests for three calls: the refused one ended in the handshake, before its method,
  // headers or body reached the server.
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(server.requests()[0].header("Content-Type"), "application/json");
}

}  // namespace
}  // namespace tolva::http

namespace tolva::net {
namespace {

TEST(SecretDestination, OnlyHttpsOrLoopbackHttpWithoutUserinfo) {
  struct Case {
    const char* url;
    // The exact reason shows which rule wins. Userinfo is reported even when the host is remote
    // over plain http, and it is refused over https or in front of a loopback host too.
    // "localhost:8080/v1" has no "//" part and counts as unparsable, not as insecure.
    std::optional<std::string_view> refusal;  // none: allowed
  } cases[] = {
      {"https://api.example.com/v1", std::nullopt},
      {"HTTPS://API.EXAMPLE.COM", std::nullopt},
      {"http://localhost:8080/v1", std::nullopt},
      {"http://LOCALHOST/", std::nullopt},
      {"http://127.0.0.1:11434", std::nullopt},
      {"http://127.200.3.4/", std::nullopt},
      {"http://[::1]:9000/v1", std::nullopt},
      {"http://api.example.com/v1", kInsecureBaseReason},
      {"http://128.0.0.1/", kInsecureBaseReason},
      {"http://127.0.0.1.evil.example/", kInsecureBaseReason},
      {"http://localhost.evil.example/", kInsecureBaseReason},
      {"http://[::2]/", kInsecureBaseReason},
      {"ftp://localhost/", kInsecureBaseReason},
      {"http://localhost@evil.example/", kUserinfoBaseReason},
      {"https://user:pw@api.example.com/", kUserinfoBaseReason},
      {"http://evil.example@localhost/", kUserinfoBaseReason},
      {"localhost:8080/v1", kUnparsableBaseReason},
      {"", kUnparsableBaseReason},
      {"http://local host/", kUnparsableBaseReason},
  };
  for (const auto& c : cases) {
    auto verdict = check_secret_destination(c.url);
    if (c.refusal) {
      ASSERT_FALSE(verdict) << c.url;
      EXPECT_EQ(verdict.error(), *c.refusal) << c.url;
    } else {
      EXPECT_TRUE(verdict) << c.url << ": " << verdict.error();
    }
  }
}

// The flags tell whether the separator is there, not whether text follows it: "/v1?" has a query
// and "?q#" has a fragment, though both are empty. A check on the text alone would miss these.
TEST(ParseUrl, TellsQueriesAndFragmentsEvenWhenEmpty) {
  struct Case {
    const char* url;
    bool query;
    bool fragment;
  } cases[] = {
      {"https://api.example.com/v1", false, false},
      {"https://api.example.com/v1?a=1", true, false},
      {"https://api.example.com/v1?", true, false},
      {"https://api.example.com/v1#x", false, true},
      {"http://127.0.0.1:8081/?q#", true, true},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(url->has_query, c.query) << c.url;
    EXPECT_EQ(url->has_fragment, c.fragment) << c.url;
  }
}

}  // namespace
}  // namespace tolva::net
