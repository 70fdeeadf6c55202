// The tolva-office-tools program driven from outside: raw request lines over real pipes, the
// one-shot mode's exit codes, and a whole session with the official MCP TypeScript SDK client.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/find_binary.h"
#include "common/process.h"
#include "common/unicode.h"
#include "server/serve_loop.h"
#include "support/mcp_sdk_client.h"
#include "support/paths.h"
#include "support/temp_workspace.h"

namespace tolva::office_tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Starts the tool server as a child process or, in one test, calls serve on a thread over pipes,
// and compares the bytes that come back with expected JSON. run_server feeds in a whole input,
// waits for the exit and returns the code with both output streams; reply_lines cuts standard
// output into parsed replies. Tests that close a stream early, wrap the server in another program
// or check how numbers are spelled do that work themselves. Replies are matched with requests by
// position, so a request that must stay unanswered shows up as a wrong count, which is asserted
// before the replies are indexed.
fs::path server() { return tolva::testing::bin_dir() / "tolva-office-tools"; }

// The code is -1 both when the program could not be run and when it ended without an exit code, so
// a comparison with 0, 1 or 2 fails in either case.
struct ServerRun {
  int code = -1;
  std::string out;
  std::string err;
};

ServerRun run_server(const std::vector<std::string>& args, const std::string& input,
               std::map<std::string, std::optional<std::string>> env = {}) {
  proc::Command command(server(), args);
  command.total_timeout = std::chrono::seconds(60);
  command.env_changes = std::move(env);
  // emplace adds a key only when it is missing, so whatever the caller put in env wins over these
  // three defaults. An entry holding nullopt counts as present too: the silent-bus test passes
  // TOLVA_KEYSTORE that way to keep test-file from being filled in.
  command.env_changes.emplace("TOLVA_ROOT", std::nullopt);
  command.env_changes.emplace("TOLVA_PERSONA", std::nullopt);
  command.env_changes.emplace("TOLVA_KEYSTORE", "test-file");  // no key-store choice remembered for the user
  auto out = proc::run(command, input);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that has a result. The return below then hands back a default ServerRun instead of
  // reading an empty out.
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error());
  if (!out) return {};
  return ServerRun{out->status.code.value_or(-1), out->stdout_text, out->stderr_text};
}

// json::parse throws on text that is not exactly one JSON value, so a blank or foreign line on
// standard output fails the calling test even before it compares the count.
std::vector<json> reply_lines(const std::string& out) {
  std::vector<json> replies;
  size_t start = 0;
  while (start < out.size()) {
    size_t nl = out.find('\n', start);
    EXPECT_NE(nl, std::string::npos) << "every reply ends with a line feed";
    // Without this break start would become npos + 1, which wraps to 0, and the loop would read
    // the output from its beginning for ever.
    if (nl == std::string::npos) break;
    replies.push_back(json::parse(out.substr(start, nl - start)));
    start = nl + 1;
  }
  return replies;
}

TEST(ServerLoop, AnswersLineByLineAndSkipsWhatIsNotARequest) {
  tolva::testing::TempWorkspace ws;
  const std::string doc = ws.write("note.txt", "Заметка").string();
  // A valid call on an existing file, but without an id: it is a notification, so it must add
  // nothing to the output.
  const std::string call_without_id =
      "{\"method\":\"tools/call\",\"params\":{\"name\":\"office_read_document\",\"arguments\":{\"path\":\"" + doc + "\"}}}";
  // Seven of these lines earn a reply: the ping with spaces and a carriage return around it, two
  // values on one line, the unclosed array, the line with a NUL byte, the invalid UTF-8, the deep
  // nesting and the final call. The two blank lines, the call without an id and the initialized
  // notification earn none. The NUL is added as std::string(1, '\0') because a literal converted
  // from const char* would stop at it.
  const std::string input =
      "\n   \n"
      "  {\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\r\n"
      "{\"id\":1}{\"id\":2}\n"
      "[1\n"
      "{\"id\":1,\"method\":\"ping\"}" + std::string(1, '\0') + "{\"id\":4025e-Z2}\n" +
      call_without_id + "\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "{\"id\":\"a\",\"method\":\"x\xFF\"}\n"
      "{\"id\":6,\"method\":\"tools/call\",\"params\":{\"name\":\"office_read_document\",\"arguments\":" +
      std::string(100000, '[') + std::string(100000, ']') + "}}\n"
      "{\"id\":7,\"method\":\"tools/call\",\"params\":{\"name\":\"office_read_document\",\"arguments\":{\"path\":\"" + doc + "\"}}}";
  const ServerRun run = run_server({}, input);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "") << "the server writes nothing of its own to standard error";
  const auto replies = reply_lines(run.out);
  ASSERT_EQ(replies.size(), 7u) << run.out;
  EXPECT_EQ(replies[0], (json{{"id", 1}, {"jsonrpc", "2.0"}, {"result", json::object()}}));
  for (size_t i : {1u, 2u, 3u, 4u, 5u}) {
    EXPECT_EQ(replies[i].at("id"), nullptr);
    EXPECT_EQ(replies[i].at("error").at("code"), -32700);
    const std::string message = replies[i].at("error").at("message");
    EXPECT_TRUE(message.starts_with("parse error: ")) << message;
    EXPECT_NE(message.find(" at line 1 column "), std::string::npos) << message;
  }
  // The ping in front of the NUL byte is 24 characters long, so the byte itself is column 25. The
  // ping is not answered either: the whole line up to the line feed is one request and fails as
  // one.
  EXPECT_EQ(replies[3].at("error").at("message"), "parse error: unexpected NUL byte at line 1 column 25")
      << "a NUL byte ends no request: what follows it is not read as part of one";
  EXPECT_NE(replies[4].at("error").at("message").get<std::string>().find("UTF-8"), std::string::npos);
  EXPECT_NE(replies[5].at("error").at("message").get<std::string>().find("recursion limit"), std::string::npos)
      << "a request nested a hundred thousand levels deep is refused, and the server goes on";
  EXPECT_EQ(replies[6].at("id"), 7) << "the last line counts without a final line feed";
  EXPECT_NE(replies[6].at("result").at("content").at(0).at("text").get<std::string>().find("Заметка"), std::string::npos);
  // Compact, keys in byte order, Russian written as it is.
  EXPECT_TRUE(run.out.starts_with("{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n")) << run.out;
  // The tool's text is itself pretty-printed JSON stored as a string, so its line feeds and quotes
  // appear escaped here and the reply still takes a single line.
  EXPECT_NE(run.out.find("{\"content\":[{\"text\":\"{\\n  \\\"path\\\""), std::string::npos) << run.out;
}

TEST(ServerLoop, EchoesEveryIdExactlyAsItWasWritten) {
  // Numbers beyond a 64-bit integer and numbers with a fraction or an exponent come back as the
  // client wrote them, never rounded through a double; strings and small integers as before.
  const std::vector<std::string> ids = {"12345678901234567890123", "-12345678901234567890123", "18446744073709551616",
                                        "1.5e3", "1.0", "0.1", "-0", "7", "-9223372036854775808",
                                        "18446744073709551615", "\"a b\"", "1E+2"};
  std::string input;
  // The spaces around the id are not part of it: the expected reply has the id directly between
  // the colon and the comma.
  for (const std::string& id : ids) input += "{\"jsonrpc\":\"2.0\",\"id\": " + id + " ,\"method\":\"ping\"}\n";
  input += "{\"jsonrpc\":\"2.0\",\"id\":99999999999999999999999,\"method\":\"nope\"}\n";
  input += "{\"id\":1,\"id\":3.25e-2,\"method\":\"ping\"}\n";
  const ServerRun run = run_server({}, input);
  EXPECT_EQ(run.code, 0);
  std::vector<std::string> lines;
  // The lines are cut by hand and compared as text. reply_lines would parse them, and a number
  // such as 12345678901234567890123 would become a double, hiding the very rounding this test
  // looks for.
  for (size_t start = 0, nl; (nl = run.out.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(run.out.substr(start, nl - start));
  }
  ASSERT_EQ(lines.size(), ids.size() + 2) << run.out;
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(lines[i], "{\"id\":" + ids[i] + ",\"jsonrpc\":\"2.0\",\"result\":{}}");
  }
  // An error reply starts with its error member because keys are in byte order, which puts the id
  // behind it; the two checks look at both ends and leave the message text open.
  EXPECT_TRUE(lines[ids.size()].starts_with("{\"error\":{\"code\":-32601,")) << lines[ids.size()];
  EXPECT_TRUE(lines[ids.size()].ends_with(",\"id\":99999999999999999999999,\"jsonrpc\":\"2.0\"}")) << lines[ids.size()];
  EXPECT_EQ(lines[ids.size() + 1], "{\"id\":3.25e-2,\"jsonrpc\":\"2.0\",\"result\":{}}") << "the last of two ids counts";
}

TEST(ServerLoop, KeepsServingWhenItsOutputIsClosed) {
  proc::Command command(server(), {});
  command.stderr_mode = proc::Stdio::Null;
  command.env_changes.emplace("TOLVA_KEYSTORE", "test-file");
  command.total_timeout = std::chrono::seconds(60);
  auto child = proc::Child::spawn(command);
  ASSERT_TRUE(child.has_value()) << child.error();
  // Closed before the first request is sent, so no reply has a reader and the server meets the
  // broken pipe while requests are still coming in.
  child->close_stdout();
  std::string many;
  // The 2000 lines come to 66890 bytes, a little more than the 65536 a Linux pipe holds by
  // default, so the write below depends on a server that goes on reading after its replies have
  // failed.
  for (int i = 0; i < 2000; ++i) many += "{\"id\":" + std::to_string(i) + ",\"method\":\"tools/list\"}\n";
  ASSERT_TRUE(child->write(many).has_value());
  // The end of input is what lets the server finish; it has to come before wait, which would
  // otherwise wait for a program that is itself waiting for requests.
  child->close_stdin();
  auto status = child->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success()) << status->describe() << ": a broken pipe must not kill the server";
}

// The non-blocking flag belongs to a pipe, not to one process, so an agent that sets it on the
// pipes it starts the server with hands the server non-blocking streams: a read with nothing yet
// to read, and a reply larger than the pipe, both meet "try again". The server then waits for the
// agent; it neither ends before the first request nor cuts a reply short.
TEST(ServerLoop, WaitsOnPipesThatAreNonBlocking) {
  tolva::testing::TempWorkspace ws;
  // One repeat is 26 characters in 47 bytes, so the loop stops at 4256 repeats, about 110000
  // characters. The 64000 asked for below are therefore a cut, and at roughly 115 KB they overfill
  // a pipe of the default 65536 bytes.
  std::string text;
  while (text.size() < 200000) text += "Строка отчёта о продажах. ";
  const std::string doc = ws.write("big.txt", text).string();
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_NONBLOCK | O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_NONBLOCK | O_CLOEXEC), 0);
  StartupContext ctx;
  ctx.root = ws.root().string();
  ctx.persona_dir = ws.path("personas/vela").string();
  ctx.persona = "vela";
  // The server runs in this process and borrows ctx and the descriptors by reference, so they must
  // outlive the join. Closing out[1] after serve returns is what gives the reading loop its end of
  // file.
  std::thread server_thread([&] {
    serve(in[0], out[1], ctx);
    ::close(out[1]);
  });
  // Nothing is written until the server has had ample time to meet an empty input.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string request = json{{"jsonrpc", "2.0"},
                                   {"id", 1},
                                   {"method", "tools/call"},
                                   {"params", {{"name", "office_read_document"},
                                               {"arguments", {{"path", doc}, {"max_chars", 64000}}}}}}
                                  .dump() +
                              "\n{\"id\":2,\"method\":\"ping\"}\n";
  // The result is kept and asserted after the join: ASSERT returns from the test, and destroying a
  // std::thread that is still joinable ends the whole program. Closing in[1] next tells the server
  // that no more requests follow.
  const bool sent = ::write(in[1], request.data(), request.size()) == static_cast<ssize_t>(request.size());
  ::close(in[1]);
  // The reply does not fit the pipe; it is read only once the server has had time to fill it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // With the flag still set, a read between two writes of the server could return -1 for "try
  // again", and the loop below would take that for the end of the output.
  ASSERT_EQ(::fcntl(out[0], F_SETFL, 0), 0);  // this end only: the server's end stays non-blocking
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  // Joined after the output has been drained. The other order would block for good, since the
  // server cannot finish while its large reply waits for room in the pipe.
  server_thread.join();
  ::close(in[0]);
  ::close(out[0]);
  ASSERT_TRUE(sent);
  const auto replies = reply_lines(got);
  ASSERT_EQ(replies.size(), 2u) << got.size() << " bytes: " << got.substr(0, 200);
  EXPECT_EQ(replies[0].at("id"), 1);
  EXPECT_EQ(replies[0].at("result").at("isError"), false);
  const json read = json::parse(replies[0].at("result").at("content").at(0).at("text").get<std::string>());
  EXPECT_EQ(read.at("truncated"), true);
  EXPECT_TRUE(read.at("content").get<std::string>().starts_with("Строка отчёта о продажах. "));
  EXPECT_EQ(replies[1], (json{{"id", 2}, {"jsonrpc", "2.0"}, {"result", json::object()}}));
}

// Libraries print lines of their own on standard output now and then: GLib sends its debug and
// info messages there (G_MESSAGES_DEBUG turns them on), and the key store talks to the session
// bus through GLib. None of them may come between the replies, nor into the text of a one-shot
// call, which scripts read as it is. The bus here is a private one with nothing to activate, so
// every byte on the server's output is the server's.
TEST(ServerLoop, WhatLibrariesPrintNeverComesBetweenTheReplies) {
  const auto bus = find_binary("dbus-run-session");
  if (!bus) GTEST_SKIP() << "dbus-run-session is not installed";
  tolva::testing::TempWorkspace ws;
  const fs::path config = ws.write("bus.conf",
                                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                   "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                   "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                                   "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                                   "<allow own=\"*\"/></policy></busconfig>\n");
  // An empty mode starts the serving loop, while --call and a tool name make it a one-shot run.
  // The "--" ends the options of dbus-run-session, so that the server's own options are not taken
  // for its. HOME and XDG_DATA_HOME point into the workspace to keep the user's files out of the
  // test.
  const auto run_under_bus = [&](std::vector<std::string> mode, const std::string& input) {
    std::vector<std::string> args = {"--config-file=" + config.string(), "--", server().string(), "--root",
                                     ws.root().string(), "--persona-dir", ws.path("personas/vela").string()};
    args.insert(args.end(), mode.begin(), mode.end());
    proc::Command command(*bus, args);
    command.total_timeout = std::chrono::seconds(60);
    command.env_changes = {{"G_MESSAGES_DEBUG", "all"},
                           {"TOLVA_KEYSTORE", "os"},
                           {"HOME", ws.root().string()},
                           {"XDG_DATA_HOME", ws.path("xdg").string()}};
    return proc::run(command, input);
  };

  auto serving = run_under_bus({},
                               "{\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"mail_status\"}}\n"
                               "{\"id\":2,\"method\":\"ping\"}\n");
  ASSERT_TRUE(serving.has_value()) << serving.error();
  EXPECT_TRUE(serving->status.success()) << serving->status.describe() << serving->stderr_text;
  std::vector<std::string> lines;
  for (size_t start = 0, nl; (nl = serving->stdout_text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(serving->stdout_text.substr(start, nl - start));
  }
  // A stray line from a library would be a third line here, or would spoil the start of one of the
  // two replies checked below.
  ASSERT_EQ(lines.size(), 2u) << serving->stdout_text;
  EXPECT_TRUE(lines[0].starts_with("{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"content\":")) << lines[0];
  EXPECT_EQ(lines[1], "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}");

  auto one_shot = run_under_bus({"--call", "mail_status"}, "");
  ASSERT_TRUE(one_shot.has_value()) << one_shot.error();
  EXPECT_TRUE(one_shot->status.success()) << one_shot->status.describe() << one_shot->stderr_text;
  ASSERT_TRUE(one_shot->stdout_text.starts_with("{\n  \"configured\": false,")) << one_shot->stdout_text;
  // accept takes the text only if it is one JSON value from start to end, so a line printed after
  // the result fails as well as one printed before it.
  EXPECT_TRUE(json::accept(one_shot->stdout_text)) << one_shot->stdout_text;
}

// A session bus whose socket takes the connection and never answers (a bus that hangs, an
// address left over from another session): the key-store choice at start and the mail tools'
// password lookup give up on it instead of holding every request behind them.
TEST(ServerLoop, ASessionBusThatNeverAnswersHoldsNoRequestForGood) {
  tolva::testing::TempWorkspace ws;
  const fs::path socket_path = ws.path("silent-bus");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, because strcpy also writes the closing zero byte into sun_path.
  ASSERT_LT(socket_path.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The kernel completes a connection as soon as it is queued, without any accept, so the client
  // believes it is connected and waits for an answer.
  ASSERT_EQ(::listen(listener, 8), 0);  // connections wait in the queue, nothing is ever read

  const std::string requests =
      "{\"id\":1,\"method\":\"ping\"}\n"
      "{\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"mail_status\"}}\n";
  // The first round has no TOLVA_KEYSTORE and leaves the choice to the server; the second asks for
  // the system key store by name. Both have to get past the silent bus.
  const std::vector<std::optional<std::string>> backends = {std::nullopt, "os"};
  for (const auto& backend : backends) {
    SCOPED_TRACE(backend.value_or("no TOLVA_KEYSTORE"));
    const ServerRun run = run_server({"--root", ws.root().string(), "--persona-dir", ws.path("personas/vela").string()},
                                     requests,
                                     {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket_path.string()},
                                      {"TOLVA_KEYSTORE", backend},
                                      {"HOME", ws.root().string()},
                                      {"XDG_DATA_HOME", ws.path("xdg").string()},
                                      {"XDG_CONFIG_HOME", ws.path("config").string()}});
    EXPECT_EQ(run.code, 0) << run.err;
    const auto replies = reply_lines(run.out);
    ASSERT_EQ(replies.size(), 2u) << run.out;
    EXPECT_EQ(replies[0], (json{{"id", 1}, {"jsonrpc", "2.0"}, {"result", json::object()}}));
    EXPECT_EQ(replies[1].at("id"), 2);
    EXPECT_EQ(replies[1].at("result").at("isError"), false) << replies[1].dump();
    const json status = json::parse(replies[1].at("result").at("content").at(0).at("text").get<std::string>());
    // A lookup that was given up counts as "no password" in a normal result; it does not turn the
    // call into an error.
    EXPECT_EQ(status.at("has_password"), false);
  }
  ::close(listener);
}

TEST(OneShot, PrintsTheToolTextOrTheErrorWithItsExitCode) {
  tolva::testing::TempWorkspace ws;
  const std::string doc = ws.write("a.md", "# Заголовок").string();
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out_start;
    std::string err;  // exact, or the start when it ends with "…"
  };
  // Code 1 stands for a call that the tool layer refused, code 2 for arguments that are not JSON.
  // The second case leaves --args out and fails on the missing path, not on the missing option.
  std::vector<Case> cases = {
      {{"--call", "office_read_document", "--args", json{{"path", doc}}.dump()}, 0, "{\n  \"path\": \"" + doc + "\",\n  \"format\": \"md\"", ""},
      {{"--call", "office_read_document"}, 1, "", "путь не указан\n"},
      {{"--call", "nope", "--args", "{}"}, 1, "", "неизвестный офисный инструмент: nope\n"},
      {{"--call", "office_read_document", "--args", "[1"}, 2, "", "ошибка разбора --args JSON: …"},
  };
  for (const auto& c : cases) {
    // Each case is also offered a ping on standard input. In the failing cases the output must
    // stay empty, which shows that nobody answered it.
    const ServerRun run = run_server(c.args, "{\"id\":1,\"method\":\"ping\"}\n");
    EXPECT_EQ(run.code, c.code) << c.args[1];
    EXPECT_TRUE(run.out.starts_with(c.out_start)) << run.out;
    if (c.out_start.empty()) {
      EXPECT_EQ(run.out, "") << "standard input is not read in one-shot mode";
    }
    if (c.err.ends_with("…")) {
      // The mark is several bytes long in UTF-8, so its length is taken from the string instead of
      // being assumed to be 1.
      const std::string start = c.err.substr(0, c.err.size() - std::string("…").size());
      EXPECT_TRUE(run.err.starts_with(start)) << run.err;
      EXPECT_NE(run.err.find(" at line 1 column "), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(run.err, c.err);
    }
  }
}

TEST(McpSdkClient, FullSessionOverStdio) {
  ASSERT_TRUE(tolva::testing::sdk_client_available()) << "run scripts/install-deps to install the npm packages of tests/node";
  tolva::testing::TempWorkspace ws;
  std::string text = "Квартальный отчёт. ";
  // The text comes to 689 characters: more than the smallest limit of 200 that applies to the
  // first call, and fewer than the default 16000 of the second.
  for (int i = 0; i < 40; ++i) text += "Строка номер " + std::to_string(i) + ". ";
  const std::string doc = ws.write("report.txt", text).string();

  tolva::testing::SdkClientPlan plan;
  plan.server_env = {{"TOLVA_KEYSTORE", "test-file"}};
  plan.cwd = ws.root();
  // The results come back in this order and are given names below by index, so a new call belongs
  // at the end. The third name differs from a real tool only in its capitals, and the fourth path
  // lies in a system directory.
  plan.calls = json::array({
      {{"name", "office_read_document"}, {"arguments", {{"path", doc}, {"max_chars", 10}}}},
      {{"name", "office_read_document"}, {"arguments", {{"path", doc}}}},
      {{"name", "Office_Read_Document"}, {"arguments", json::object()}},
      {{"name", "office_read_document"}, {"arguments", {{"path", "/etc/shadow"}}}},
  });
  auto ran = tolva::testing::run_sdk_client(plan);
  ASSERT_TRUE(ran.has_value()) << ran.error();
  json report = *ran;
  report["read"] = report["results"][0];
  report["readDefault"] = report["results"][1];
  report["unknownTool"] = report["results"][2];
  report["refused"] = report["results"][3];

  EXPECT_EQ(report.at("serverVersion"), (json{{"name", "tolva-office"}, {"version", "0.1.0"}}));
  EXPECT_EQ(report.at("capabilities"), (json{{"tools", json::object()}}));
  EXPECT_EQ(report.at("ping"), json::object());

  const json& tools = report.at("tools");
  // An ASSERT, since the schema checks below pick tools by position, up to index 11.
  ASSERT_EQ(tools.size(), 12u);
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t.at("name"));
  EXPECT_EQ(names, (std::vector<std::string>{"office_scan_folder", "office_organize_folder", "office_read_document",
                                             "office_write_docx", "office_write_xlsx", "office_reconcile_tables",
                                             "office_patch_docx", "office_patch_xlsx", "mail_status", "mail_list_inbox",
                                             "mail_read_message", "mail_create_draft"}));
  EXPECT_EQ(tools.at(2).at("inputSchema"),
            json::parse(R"JSON({"type":"object","properties":{"path":{"type":"string"},
              "max_chars":{"type":"integer","description":"Лимит символов (по умолчанию 16000)"}},"required":["path"]})JSON"));
  EXPECT_EQ(tools.at(11).at("inputSchema").at("required"), (json{"to", "subject", "body"}));
  EXPECT_FALSE(tools.at(8).at("inputSchema").contains("required"));
  EXPECT_EQ(tools.at(8).at("inputSchema").at("properties"), json::object());
  EXPECT_EQ(tools.at(1).at("inputSchema").at("properties").at("moves"),
            (json{{"type", "array"}, {"description", "Опциональный список перемещений из office_scan_folder"}}));

  const json& read = report.at("read");
  // value falls back to true, so a reply without the isError flag fails the check instead of
  // passing as a success.
  EXPECT_EQ(read.value("isError", true), false) << read;
  const json record = json::parse(read.at("content").at(0).at("text").get<std::string>());
  EXPECT_EQ(record.at("path"), doc);
  EXPECT_EQ(record.at("format"), "txt");
  EXPECT_EQ(record.at("truncated"), true);
  // The call asked for 10 characters but 200 are expected, because smaller limits are raised to
  // that floor.
  EXPECT_EQ(record.at("content"), std::string(utf8::prefix(text, 200)));
  const json whole = json::parse(report.at("readDefault").at("content").at(0).at("text").get<std::string>());
  EXPECT_EQ(whole.at("content"), text);
  EXPECT_EQ(whole.at("truncated"), false);

  EXPECT_EQ(report.at("unknownTool").at("isError"), true);
  EXPECT_EQ(report.at("unknownTool").at("content").at(0).at("text"),
            "ошибка Office_Read_Document: неизвестный офисный инструмент: Office_Read_Document");
  EXPECT_EQ(report.at("refused").at("isError"), true);
  EXPECT_EQ(report.at("refused").at("content").at(0).at("text"),
            "ошибка office_read_document: доступ запрещён (system_path): Доступ к системному каталогу ОС `/etc` запрещён");
  EXPECT_EQ(report.at("unknownMethod").at("code"), -32601);
  EXPECT_NE(report.at("unknownMethod").at("message").get<std::string>().find("неизвестный метод MCP: resources/list"),
            std::string::npos);
}

}  // namespace
}  // namespace tolva::office_tools
