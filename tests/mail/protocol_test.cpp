// The protocol lines against the scripted loopback server: line cuts and early closes, IMAP
// literals and completions, the response caps, quoting with literals, SMTP replies, every
// resolved address tried, and the TLS checks (name, address, roots, a plain greeting).
#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "mail/imap.h"
#include "mail/inbox.h"
#include "mail/smtp.h"
#include "mail/transport.h"
#include "mail_fixture.h"
#include "support/dovecot_server.h"
#include "support/fake_mail_server.h"

namespace tolva::mail {
namespace {

using namespace std::chrono_literals;
using testing::error_of;
using testing::quick;
using tolva::testing::FakeMailServer;
using tolva::testing::MailPeer;

// Connects without TLS, under the short limits of quick(). The Result is returned unchecked, so
// each test asserts on it and can print the error.
Result<MailTransport> plain_to(const FakeMailServer& server) {
  return MailTransport::connect("127.0.0.1", static_cast<uint16_t>(server.port()), false, quick());
}

// A server that sends `script` and then waits for the client to go.
FakeMailServer::Dialogue sends(std::string script, bool then_close = false) {
  // Captures by value, because the dialogue runs after sends() has returned and its parameters are
  // gone.
  return [script, then_close](MailPeer& peer) {
    peer.send(script);
    if (then_close) {
      peer.close();
      return;
    }
    // Reads and drops whatever the client writes until the client goes, which keeps the connection
    // open after the script is sent.
    while (peer.line()) {
    }
  };
}

// A line longer than kLineLimit is handed out in pieces, not refused. With kLineLimit + 10 bytes
// of 'x', the first read gives exactly kLineLimit bytes and no line break, and the second gives
// the other 10 with their CR LF. At the end of the stream an unfinished line still comes out once,
// and the error follows on the next read.
TEST(MailLines, CutsAndEndsOfTheStream) {
  const std::string long_line(kLineLimit + 10, 'x');
  FakeMailServer server(sends(long_line + "\r\n* OK par", true));
  auto transport = plain_to(server);
  ASSERT_TRUE(transport) << transport.error();
  auto first = read_line_raw(*transport);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), kLineLimit);
  EXPECT_EQ(first->back(), 'x');
  EXPECT_EQ(read_line_raw(*transport), std::string(10, 'x') + "\r\n");
  EXPECT_EQ(read_line_raw(*transport), "* OK par") << "the partial line before the close";
  EXPECT_EQ(error_of(read_line_raw(*transport)), "почтовый сервер закрыл соединение");
}

TEST(MailLines, InvalidUtf8IsReplaced) {
  FakeMailServer server(sends("* OK \xFF\xFE ok\r\n"));
  auto transport = plain_to(server);
  ASSERT_TRUE(transport);
  // Each of the two bad bytes becomes its own U+FFFD (EF BF BD), and the line break is kept.
  EXPECT_EQ(read_line_raw(*transport), "* OK \xEF\xBF\xBD\xEF\xBF\xBD ok\r\n");
}

// Runs one command "A1 NOOP" against a server that answers `response` and closes.
Result<ImapFrame> noop_against(const std::string& response) {
  // The server waits for the command line before it answers, then closes even if no command came.
  // That close lets the tests cover responses that stop short: the client meets the end of the
  // stream instead of waiting for its time-out.
  FakeMailServer server([response](MailPeer& peer) {
    if (peer.line()) peer.send(response);
    peer.close();
  });
  TOLVA_TRY_ASSIGN(auto transport, plain_to(server));
  return imap_cmd(transport, "A1", "NOOP");
}

TEST(ImapCommands, LiteralsAndCompletions) {
  struct Case {
    const char* name;
    std::string response;
    std::vector<std::string> lines;
    std::vector<std::string> literals;
  };
  // Lines are compared without their CR LF, and literal bytes go to a list of their own, in order.
  // Once a literal is read, the rest of the stream continues as a new line: after {+3} and "abc"
  // just CR LF is left, hence the empty line. "{}" and "{5+}" announce no literal and stay plain
  // text.
  const std::vector<Case> cases = {
      {"empty literal", "* 1 FETCH (BODY[] {0}\r\n)\r\nA1 OK done\r\n", {"* 1 FETCH (BODY[] {0}", ")", "A1 OK done"}, {""}},
      {"empty braces", "* X {}\r\nA1 OK\r\n", {"* X {}", "A1 OK"}, {}},
      {"plus after digits", "* X {5+}\r\nA1 OK\r\n", {"* X {5+}", "A1 OK"}, {}},
      {"plus before digits", "* X {+3}\r\nabc\r\nA1 OK\r\n", {"* X {+3}", "", "A1 OK"}, {"abc"}},
      {"a longer tag is another command", "A11 OK not ours\r\nA1 OK\r\n", {"A11 OK not ours", "A1 OK"}, {}},
      {"bare completion", "* 3 EXISTS\r\n+ go on\r\nA1 OK\r\n", {"* 3 EXISTS", "+ go on", "A1 OK"}, {}},
      {"literal with CR LF inside", "* 1 FETCH (BODY[] {8}\r\na\r\n\r\nb\r\n)\r\nA1 OK\r\n",
       {"* 1 FETCH (BODY[] {8}", ")", "A1 OK"}, {"a\r\n\r\nb\r\n"}},
  };
  // Each case gets a fresh server and connection, so bytes left unread by one cannot reach the
  // next.
  for (const Case& c : cases) {
    auto frame = noop_against(c.response);
    ASSERT_TRUE(frame) << c.name << ": " << frame.error();
    std::vector<std::string> lines;
    for (const ImapLine& line : frame->lines) lines.push_back(line.text);
    EXPECT_EQ(lines, c.lines) << c.name;
    EXPECT_EQ(frame->literals, c.literals) << c.name;
  }

  // A tagged NO or BAD makes the whole command fail, with the completion line quoted in the error.
  // Lines collected before it are not returned.
  EXPECT_EQ(error_of(noop_against("* 1 X\r\nA1 NO [ALERT] denied\r\n")), "IMAP отказ: A1 NO [ALERT] denied");
  EXPECT_EQ(error_of(noop_against("A1 BAD what\r\n")), "IMAP отказ: A1 BAD what");
  // Ten bytes are announced and three arrive before the close. That is an error, never a shortened
  // literal.
  EXPECT_EQ(error_of(noop_against("* 1 FETCH (BODY[] {10}\r\nabc")),
            "чтение тела письма (10 Б): failed to fill whole buffer");
  // The unfinished line is not the completion of A1, so reading goes on and meets the closed
  // stream.
  EXPECT_EQ(error_of(noop_against("* 1 OK")), "почтовый сервер закрыл соединение");
}

TEST(ImapCommands, LiteralAndFrameLimits) {
  // 33,554,433 bytes fail before any data is read: the server sends none and the client does
  // not wait for it.
  const auto started = std::chrono::steady_clock::now();
  // One byte over the limit: 32 × 1,048,576 = 33,554,432. The announced length alone decides.
  EXPECT_EQ(error_of(noop_against("* 1 FETCH (BODY[] {33554433}\r\n")), "вложение/письмо превышает лимит 32 МБ");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

  // A literal of exactly kLiteralLimit bytes is still accepted, so the limit is inclusive.
  const std::string full(kLiteralLimit, 'm');
  auto exact = noop_against("* 1 FETCH (BODY[] {33554432}\r\n" + full + ")\r\nA1 OK\r\n");
  ASSERT_TRUE(exact) << exact.error();
  ASSERT_EQ(exact->literals.size(), 1u);
  EXPECT_EQ(exact->literals[0].size(), kLiteralLimit);

  // Two full literals and their lines pass 64 MiB: refused at the second announcement.
  EXPECT_EQ(error_of(noop_against("* 1 FETCH (BODY[] {33554432}\r\n" + full + ")\r\n* 2 FETCH (BODY[] {33554432}\r\n" +
                                  full + ")\r\nA1 OK\r\n")),
            "ответ IMAP превышает лимит 64 МБ");
  // Lines alone count too.
  std::string many;
  // "* OK " takes 5 bytes and CR LF takes 2, so each line is exactly kLineLimit bytes long and is
  // read in one piece. The loop below repeats it until the raw bytes alone exceed kFrameLimit.
  const std::string line = "* OK " + std::string(kLineLimit - 7, 'l') + "\r\n";
  while (many.size() <= kFrameLimit) many += line;
  EXPECT_EQ(error_of(noop_against(many + "A1 OK\r\n")), "ответ IMAP превышает лимит 64 МБ");
  // A flood of short lines counts what the lines hold in memory, not their few bytes alone: 7.5 MB
  // of them would otherwise be kept in some 90 MB (an endless flood in gigabytes).
  std::string flood;
  // Each line is 5 bytes, so 1,500,000 of them are 7.5 MB on the wire, far under the 64 MB cap.
  // The refusal can only come from counting a cost per line on top of its bytes.
  for (int i = 0; i < 1'500'000; ++i) flood += "* 1\r\n";
  EXPECT_EQ(error_of(noop_against(flood + "A1 OK\r\n")), "ответ IMAP превышает лимит 64 МБ");
  // Keeps 500,000 bytes, which is 100,000 whole lines. The cut has to fall on a multiple of 5, or
  // the completion would be glued to a broken line and not be recognised.
  flood.resize(5 * 100'000);
  EXPECT_TRUE(noop_against(flood + "A1 OK\r\n")) << "a long response within the cap still completes";
}

// A server that drips its response a byte at a time never trips the time-out of a single read;
// a stop request (the program quitting) ends the dialogue at once, with or without TLS, and a
// transport whose stop was asked before it connected reads nothing.
TEST(MailLines, AStopRequestEndsADialogueThatDrips) {
  for (const FakeMailServer::Tls tls : {FakeMailServer::Tls::kOff, FakeMailServer::Tls::kOn}) {
    SCOPED_TRACE(tls == FakeMailServer::Tls::kOn ? "tls" : "plain");
    FakeMailServer server([](MailPeer& peer) {
      // Sends up to 200 bytes, 100 ms apart, so about 20 seconds in all. No line break ever comes,
      // so the client's line read cannot finish, and the gaps stay far below the 5 second time-out
      // of one read. The loop ends early once a send fails.
      for (int i = 0; i < 200 && peer.send("*"); ++i) std::this_thread::sleep_for(100ms);
    }, tls);
    std::stop_source quitting;
    TransportSettings settings = quick(server.ca_file());
    settings.stop = quitting.get_token();
    const bool with_tls = tls == FakeMailServer::Tls::kOn;
    auto transport = MailTransport::connect(with_tls ? "localhost" : "127.0.0.1", static_cast<uint16_t>(server.port()),
                                            with_tls, settings);
    ASSERT_TRUE(transport) << transport.error();
    // Holds a placeholder error until the dialogue thread assigns the real result. It is read only
    // after join(), so the two threads never touch it at the same time.
    Result<ImapFrame> frame = fail("not run");
    std::jthread dialogue([&] { frame = imap_cmd(*transport, "A1", "NOOP"); });
    // Gives the command time to go out and the client time to block in its read. A stop asked
    // earlier could end the send instead, and the error text checked below would differ.
    std::this_thread::sleep_for(400ms);
    const auto asked = std::chrono::steady_clock::now();
    quitting.request_stop();
    dialogue.join();
    // One second is well under both the read time-out and what is left of the drip, so passing
    // means the stop itself woke the read.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    EXPECT_EQ(error_of(frame), "чтение почтового потока: request cancelled");
    // The stop stays in force on the transport: the next command already fails at its send, and
    // the error names that step.
    EXPECT_EQ(error_of(imap_cmd(*transport, "A2", "NOOP")), "отправка IMAP NOOP: request cancelled");

    // Uses the same settings, whose stop token has already been triggered.
    auto late = MailTransport::connect(with_tls ? "localhost" : "127.0.0.1", static_cast<uint16_t>(server.port()),
                                       with_tls, settings);
    // Both outcomes are accepted. A TLS handshake has to read during connect and can fail there,
    // while a plain connection may open and fail at its first read. The error text is the same.
    if (late) EXPECT_EQ(error_of(read_line_raw(*late)), "чтение почтового потока: request cancelled");
    else EXPECT_EQ(late.error(), "чтение почтового потока: request cancelled");
  }
}

TEST(ImapQuoting, EscapesOrSendsALiteral) {
  EXPECT_EQ(imap_quote("plain"), "\"plain\"");
  EXPECT_EQ(imap_quote("pa\"ss\\word"), "\"pa\\\"ss\\\\word\"");
  // The length 6 is given explicitly because a plain C string would end at the NUL. CR, LF and NUL
  // are dropped, not escaped, which leaves "abc".
  EXPECT_EQ(imap_quote(std::string_view("a\r\nb\0c", 6)), "\"abc\"");
  // The literal's length counts bytes: six Cyrillic letters of two bytes each make 12.
  EXPECT_EQ(imap_quote("пароль"), "{12}\r\nпароль");
  // This is 2^64 - 1, the largest value that fits. One more gives nullopt instead of wrapping
  // round to a small length.
  EXPECT_EQ(parse_imap_literal_len("* 1 FETCH {18446744073709551615}\r\n"), 18446744073709551615ull);
  EXPECT_EQ(parse_imap_literal_len("* 1 FETCH {18446744073709551616}"), std::nullopt);
  EXPECT_EQ(parse_imap_literal_len("* 1 FETCH {-1}"), std::nullopt);
  // A length in braces counts as a literal only at the end of the line.
  EXPECT_EQ(parse_imap_literal_len("* {1} x"), std::nullopt);
}

// The client must stop after the announced length and wait for "+" before it sends the literal's
// bytes. The rest of the command follows on the same connection, with the password in quoted form.
TEST(ImapQuoting, LoginWithALiteralWaitsForTheContinuation) {
  FakeMailServer server([](MailPeer& peer) {
    if (!peer.line()) return;  // "A1 LOGIN {12}"
    peer.send("+ ready\r\n");
    if (!peer.until(" ")) return;  // the literal's bytes and the space
    if (!peer.line()) return;      // the quoted password, then the end of the command
    peer.send("A1 OK welcome\r\n");
    while (peer.line()) {
    }
  });
  {
    // The inner scope destroys the transport, which closes the connection. Without that the
    // server's last loop would keep reading and the dialogue would not finish.
    auto transport = plain_to(server);
    ASSERT_TRUE(transport);
    auto frame = imap_cmd(*transport, "A1", "LOGIN " + imap_quote("пользователь") + " " + imap_quote("p\"w"));
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ(frame->lines.back().text, "A1 OK welcome");
  }
  // The received bytes are looked at only once the dialogue has finished, so the record is
  // complete.
  ASSERT_TRUE(server.wait_for_finished(1, 5s));
  // The user name has 12 letters of two bytes each, hence {24}. The literal is followed directly
  // by a space and the quoted password, with one CR LF closing the command.
  EXPECT_EQ(server.received()[0], "A1 LOGIN {24}\r\nпользователь \"p\\\"w\"\r\n");

  // A server that refuses the literal ends the command with its refusal.
  FakeMailServer refusing([](MailPeer& peer) {
    // The tagged NO arrives where the client expects "+". It has to be taken as the command's
    // completion, or the client would wait for a continuation that never comes.
    if (peer.line()) peer.send("A1 NO no literals here\r\n");
    while (peer.line()) {
    }
  });
  auto second = plain_to(refusing);
  ASSERT_TRUE(second);
  EXPECT_EQ(error_of(imap_cmd(*second, "A1", "LOGIN " + imap_quote("пользователь") + " \"x\"")),
            "IMAP отказ: A1 NO no literals here");
}

TEST(ImapQuoting, ASendFailureNamesLoginWithoutItsArguments) {
  // The server stops reading: a large password cannot be written within the time limit.
  const std::string secret = "S3cr3t-" + std::string(16 << 20, 'p');
  // Covers both ways a password is sent: quoted within the command line, and as a literal after
  // the server's go-ahead. The Cyrillic prefix is what makes imap_quote choose the literal.
  for (const bool literal : {false, true}) {
    FakeMailServer server([literal](MailPeer& peer) {
      // Reads just up to the literal's announcement and grants it, so that the stall falls on the
      // literal's own bytes.
      if (literal && peer.until("}\r\n")) peer.send("+ go\r\n");
      // Holds the connection open and unread for longer than the client's 300 ms limit, so the
      // send ends by time-out and not because the server closed.
      std::this_thread::sleep_for(1500ms);
    });
    TransportSettings settings = quick();
    settings.io_timeout = 300ms;
    auto transport = MailTransport::connect("127.0.0.1", static_cast<uint16_t>(server.port()), false, settings);
    ASSERT_TRUE(transport);
    const std::string password = literal ? "пароль" + secret : secret;
    auto sent = imap_cmd(*transport, "A1", "LOGIN \"u\" " + imap_quote(password));
    ASSERT_FALSE(sent);
    // Prints at most 200 characters, since a wrong error text could carry the whole 16 MiB
    // password into the test log.
    EXPECT_TRUE(sent.error().starts_with("отправка IMAP LOGIN: ")) << sent.error().substr(0, 200);
    EXPECT_EQ(sent.error().find("S3cr3t"), std::string::npos);
  }
}

TEST(SmtpReplies, MultiLineRepliesAndExpectedCodes) {
  FakeMailServer server([](MailPeer& peer) {
    // A hyphen after the code means that more lines follow, and a space marks the last one. The
    // reply's text joins the lines with "\n" and drops their CR LF.
    peer.send("220-first line\r\n220 second\r\n");
    while (auto line = peer.line()) {
      if (*line == "ONE") peer.send("251 ok\r\n");
      if (*line == "TWO") peer.send("250 fine\r\n");
      if (*line == "BARE") peer.send("354\r\n");
      // The first line has no code and the second is a continuation, so neither ends the reply.
      // Both are kept in the text, and "250 done" supplies the code.
      if (*line == "GARBAGE") peer.send("hello\r\n250-x\r\n250 done\r\n");
    }
  });
  auto transport = plain_to(server);
  ASSERT_TRUE(transport);
  auto greeting = read_smtp_reply(*transport);
  ASSERT_TRUE(greeting);
  EXPECT_EQ(greeting->code, 220);
  EXPECT_EQ(greeting->text, "220-first line\n220 second");
  // Any code in the list is accepted, and the reply's text is returned.
  EXPECT_EQ(smtp_expect(*transport, "ONE\r\n", {250, 251}), "251 ok");
  EXPECT_EQ(error_of(smtp_expect(*transport, "TWO\r\n", {354})), "SMTP ошибка (250): 250 fine");
  // A bare code with nothing after it is a complete reply too.
  EXPECT_EQ(smtp_expect(*transport, "BARE\r\n", {354}), "354");
  EXPECT_EQ(smtp_expect(*transport, "GARBAGE\r\n", {250}), "hello\n250-x\n250 done");
}

// A server that sends continuation lines without end: the reply is given up at its cap
// instead of being read, and held in memory, for good.
TEST(SmtpReplies, AReplyThatNeverEndsIsCutOff) {
  // A line is 4 + 1000 + 2 = 1,006 bytes, so one batch of 100 is about 100 KB and around ten
  // batches reach a megabyte. The loop stops when send() fails, which happens after the client has
  // given up and gone.
  FakeMailServer server([](MailPeer& peer) {
    const std::string lines = [] {
      std::string out;
      for (int i = 0; i < 100; ++i) out += "220-" + std::string(1000, 'x') + "\r\n";
      return out;
    }();
    while (peer.send(lines)) {
    }
  });
  auto transport = plain_to(server);
  ASSERT_TRUE(transport);
  EXPECT_EQ(error_of(read_smtp_reply(*transport)), "ответ SMTP превышает лимит 1 МБ");
}

// Fills the generic storage in the layout of the chosen family and sets length to that layout's
// size. Port and IPv4 address are converted to network byte order, while in6addr_loopback is
// already in it. A family other than AF_INET6 gives an IPv4 address.
SocketAddress loopback(int family, int port) {
  SocketAddress address;
  if (family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = in6addr_loopback;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    address.length = sizeof(sockaddr_in6);
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    v4->sin_port = htons(static_cast<uint16_t>(port));
    address.length = sizeof(sockaddr_in);
  }
  return address;
}

TEST(MailConnect, EveryResolvedAddressIsTriedInOrder) {
  FakeMailServer server(sends("* OK here\r\n"));
  // A port that nothing listens on, so connecting to it is refused at once and costs no time-out.
  const int closed = tolva::testing::free_loopback_port();
  std::vector<std::pair<std::string, uint16_t>> asked;
  TransportSettings settings = quick();
  // Records what it is asked and answers with fixed addresses. It captures locals by reference, so
  // it must not outlive this test.
  settings.resolver = [&](const std::string& host, uint16_t port) -> Result<std::vector<SocketAddress>> {
    asked.emplace_back(host, port);
    // The dead address comes first, so the connection can succeed only by moving on to the second
    // one.
    return std::vector<SocketAddress>{loopback(AF_INET6, closed), loopback(AF_INET, server.port())};
  };
  auto transport = MailTransport::connect(" localhost ", 993, false, settings);
  ASSERT_TRUE(transport) << transport.error();
  EXPECT_EQ(read_line_raw(*transport), "* OK here\r\n");
  // The spaces around the host are trimmed before the lookup, and one connect makes one lookup.
  // The port asked for is 993, although the returned address leads to the server's own port.
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, uint16_t>>{{"localhost", 993}}));

  // When both addresses fail, the error names the host and port the caller gave, not an address
  // that was tried.
  settings.resolver = [&](const std::string&, uint16_t) -> Result<std::vector<SocketAddress>> {
    return std::vector<SocketAddress>{loopback(AF_INET, closed), loopback(AF_INET6, closed)};
  };
  EXPECT_EQ(error_of(MailTransport::connect("localhost", 25, false, settings)),
            "соединение с localhost:25: Connection refused");
  // An empty list without an error gets its own "not found" message, separate from a failed
  // lookup.
  settings.resolver = [](const std::string&, uint16_t) -> Result<std::vector<SocketAddress>> {
    return std::vector<SocketAddress>{};
  };
  EXPECT_EQ(error_of(MailTransport::connect("localhost", 25, false, settings)), "адрес localhost:25 не найден");
  settings.resolver = [](const std::string&, uint16_t) -> Result<std::vector<SocketAddress>> {
    return fail("Name or service not known");
  };
  EXPECT_EQ(error_of(MailTransport::connect("::1", 25, false, settings)),
            "разрешение адреса ::1:25: Name or service not known");

  // The system resolver: host and port apart, both address families.
  auto v6 = system_resolve("::1", 7);
  ASSERT_TRUE(v6) << v6.error();
  // Stops the test on an empty list, because the next line reads element 0.
  ASSERT_FALSE(v6->empty());
  EXPECT_EQ((*v6)[0].storage.ss_family, AF_INET6);
  // The .invalid domain is reserved and has no hosts, so the lookup fails with or without a
  // network.
  EXPECT_FALSE(system_resolve("no-such-host.invalid", 25));
}

TEST(MailConnect, PlainOnlyToLoopbackNames) {
  for (const char* host : {"127.0.0.2", "[::1]"}) {
    EXPECT_EQ(error_of(MailTransport::connect(host, 25, false, quick())),
              "отказ безопасности: подключение к внешнему почтовому серверу " + std::string(host) + " без TLS запрещено");
  }
  // A host of blanks is empty after trimming and is reported as not set, even with TLS on.
  EXPECT_EQ(error_of(MailTransport::connect("  ", 25, true, quick())), "адрес почтового сервера не задан");
}

TEST(MailTls, ServerNameAddressAndRoots) {
  // The last argument is the name entry of the server's certificate. The checks below reuse this
  // one server and change the host asked for or the roots.
  FakeMailServer named(sends("* OK secure\r\n"), FakeMailServer::Tls::kOn, "DNS:localhost");
  const auto port = static_cast<uint16_t>(named.port());
  auto by_name = MailTransport::connect("localhost", port, true, quick(named.ca_file()));
  ASSERT_TRUE(by_name) << by_name.error();
  EXPECT_TRUE(by_name->is_tls());
  EXPECT_EQ(read_line_raw(*by_name), "* OK secure\r\n");

  // The certificate names localhost only: the address and another name are refused.
  EXPECT_EQ(error_of(MailTransport::connect("127.0.0.1", port, true, quick(named.ca_file()))),
            "чтение почтового потока: certificate verify failed: IP address mismatch");
  // Leads every name to the loopback server, so the handshake really takes place and the name
  // check is what fails.
  TransportSettings other = quick(named.ca_file());
  other.resolver = [&](const std::string&, uint16_t) -> Result<std::vector<SocketAddress>> {
    return std::vector<SocketAddress>{loopback(AF_INET, named.port())};
  };
  EXPECT_EQ(error_of(MailTransport::connect("mail.example.org", port, true, other)),
            "чтение почтового потока: certificate verify failed: hostname mismatch");
  // A host that is no valid DNS name gets an error of its own, separate from the certificate
  // errors.
  EXPECT_EQ(error_of(MailTransport::connect("bad name!", port, true, other)), "TLS имя хоста bad name!: invalid DNS name");

  // Without the test's CA only the built-in roots count, and they do not know this one.
  TransportSettings builtin = quick();
  EXPECT_EQ(error_of(MailTransport::connect("localhost", port, true, builtin)),
            "чтение почтового потока: certificate verify failed: self-signed certificate");
  // A CA file that cannot be read fails the connect; there is no fallback to the built-in roots.
  // Only the start of the message is compared.
  TransportSettings missing = quick("/no/such/ca.pem");
  auto no_file = MailTransport::connect("localhost", port, true, missing);
  ASSERT_FALSE(no_file);
  EXPECT_TRUE(no_file.error().starts_with("TLS версии: ")) << no_file.error();

  // An address is checked against the certificate's IP entry.
  FakeMailServer addressed(sends("* OK by address\r\n"), FakeMailServer::Tls::kOn, "IP:127.0.0.1");
  // The same host was refused above; here it passes because the certificate carries it as an IP
  // entry.
  auto by_address =
      MailTransport::connect("127.0.0.1", static_cast<uint16_t>(addressed.port()), true, quick(addressed.ca_file()));
  ASSERT_TRUE(by_address) << by_address.error();
  EXPECT_EQ(read_line_raw(*by_address), "* OK by address\r\n");
}

TEST(MailTls, APlainGreetingFailsTheHandshake) {
  // The server speaks first and in plain text, so the client reads the greeting where a TLS record
  // should be. connect() itself must fail then, without falling back to a plain connection.
  FakeMailServer plain(sends("* OK IMAP4rev1 ready for STARTTLS\r\n"));
  auto failed = MailTransport::connect("127.0.0.1", static_cast<uint16_t>(plain.port()), true, quick());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("чтение почтового потока: ")) << failed.error();
}

}  // namespace
}  // namespace tolva::mail
