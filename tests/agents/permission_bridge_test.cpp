// The permission bridge on 127.0.0.1: raw-socket requests for the exact response bytes, and
// the real hook command (python3) posting to it the way the agent runs it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "agents/permission_bridge.h"
#include "common/process.h"

namespace tolva::agents {
namespace {

using nlohmann::json;
using providers::PermissionPrompt;

constexpr std::string_view k403 = "HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n";
constexpr std::string_view k400 = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";

std::string ok_response(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

// The descriptors this process holds open now.
size_t open_descriptors() {
  std::error_code ec;
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    ++n;
  }
  return n;
}

// Sends `bytes`, closes the sending side, and reads the whole answer; with `patience` the read
// gives up after that long without a byte, as the hook command does.
std::string exchange(int port, std::string_view bytes, std::optional<Millis> patience = std::nullopt) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (patience) {
    timeval tv{static_cast<time_t>(patience->count() / 1000), static_cast<suseconds_t>(patience->count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "connect failed";
  }
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

std::string post(const std::string& body, const std::string& token_header,
                 std::optional<size_t> length = std::nullopt) {
  return "POST /perm HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
         token_header + "Content-Length: " + std::to_string(length.value_or(body.size())) +
         "\r\n\r\n" + body;
}

// A handler that records every prompt and answers with `allow`.
struct Asker {
  std::mutex mutex;
  std::vector<PermissionPrompt> prompts;
  bool allow = true;

  providers::PermissionHandler handler() {
    return std::make_shared<const std::function<bool(const PermissionPrompt&)>>(
        [this](const PermissionPrompt& p) {
          std::lock_guard lock(mutex);
          prompts.push_back(p);
          return allow;
        });
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return prompts.size();
  }
};

struct BridgeFixture : ::testing::Test {
  Asker asker;
  std::unique_ptr<ClaudePermissionBridge> bridge;
  std::string token_line;

  void SetUp() override {
    auto started = ClaudePermissionBridge::start(asker.handler());
    ASSERT_TRUE(started.has_value()) << started.error();
    bridge = std::move(*started);
    token_line = "X-TOLVA-Token: " + bridge->token() + "\r\n";
  }
  std::string ask(const json& body) { return exchange(bridge->port(), post(body.dump(), token_line)); }
};

TEST_F(BridgeFixture, StartsOnLoopbackWithAFreshToken) {
  EXPECT_EQ(bridge->url(), "http://127.0.0.1:" + std::to_string(bridge->port()) + "/perm");
  EXPECT_TRUE(valid_bridge_ref(bridge->ref()));
  auto other = ClaudePermissionBridge::start(asker.handler());
  ASSERT_TRUE(other.has_value());
  EXPECT_NE((*other)->token(), bridge->token());
}

TEST_F(BridgeFixture, ChecksTheToken) {
  const std::string body = R"({"tool_name":"Bash","tool_input":{"command":"ls"}})";
  std::string upper = bridge->token();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* title;
    std::string header;
    std::string expected;
  };
  const Case cases[] = {
      {"no token header", "", std::string(k403)},
      {"token in other letter case", "X-TOLVA-Token: " + upper + "\r\n", std::string(k403)},
      {"token with one digit changed", "X-TOLVA-Token: " + bridge->token().substr(0, 31) + "g\r\n",
       std::string(k403)},
      {"header name in any case, value between spaces",
       "x-tolva-token:   " + bridge->token() + "  \r\n", ok_response(kAllowBody)},
  };
  size_t asked = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(exchange(bridge->port(), post(body, c.header)), c.expected);
    if (c.expected != k403) ++asked;
    EXPECT_EQ(asker.count(), asked) << "the handler was asked about a rejected request";
  }
}

TEST_F(BridgeFixture, IncompleteHeadsGet400) {
  EXPECT_EQ(exchange(bridge->port(), ""), k400);
  EXPECT_EQ(exchange(bridge->port(), "POST /perm HTTP/1.1\r\nX-TOLVA-Token: x"), k400);
  EXPECT_EQ(asker.count(), 0u);
}

TEST_F(BridgeFixture, DeniesUnreadableRequestsWithoutAsking) {
  const std::string nested = std::string(200000, '[') + std::string(200000, ']');
  struct Case {
    const char* title;
    std::string body;
    std::optional<size_t> length;
  };
  const Case cases[] = {
      {"not JSON", "{\"tool_name\":", std::nullopt},
      {"a JSON array", R"([{"tool_name":"Bash"}])", std::nullopt},
      {"tool_name not text", R"({"tool_name":7,"tool_input":{}})", std::nullopt},
      {"no tool_name", R"({"tool_input":{"command":"rm -rf /"}})", std::nullopt},
      {"body shorter than Content-Length", R"({"tool_name":"Bash","tool_input":{}})", 500},
      {"Content-Length of five million", R"({"tool_name":"Bash","tool_input":{}})", 5000000},
      {"no body at all", "", std::nullopt},
      // Written back out as the prompt's input, such a value would exhaust the worker's stack.
      {"tool input nested deeper than any agent writes", R"({"tool_name":"Bash","tool_input":)" + nested + "}",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(exchange(bridge->port(), post(c.body, token_line, c.length)), ok_response(kDenyBody));
  }
  EXPECT_EQ(asker.count(), 0u);
}

TEST_F(BridgeFixture, BuildsThePromptFromTheHookInput) {
  const std::string long_input(2000, 'x');
  struct Case {
    const char* title;
    json body;
    std::string tool, kind, title_text, input;
    uint64_t bytes;
    bool truncated, missing;
  };
  const Case cases[] = {
      {"Bash command", {{"tool_name", "Bash"}, {"tool_input", {{"command", "ls -la"}}}},
       "Bash", "execute", "Bash: ls -la", "ls -la", 6, false, false},
      {"file_path before command",
       {{"tool_name", "Write"}, {"tool_input", {{"command", "c"}, {"path", "p"}, {"file_path", "/f"}}}},
       "Write", "write", "Write: /f", "/f", 2, false, false},
      {"lower-case bash is other", {{"tool_name", "bash"}, {"tool_input", {{"command", "ls"}}}},
       "bash", "other", "bash: ls", "ls", 2, false, false},
      {"NotebookEdit writes", {{"tool_name", "NotebookEdit"}, {"tool_input", {{"path", "n.ipynb"}}}},
       "NotebookEdit", "write", "NotebookEdit: n.ipynb", "n.ipynb", 7, false, false},
      {"long input is cut", {{"tool_name", "Bash"}, {"tool_input", {{"command", long_input}}}},
       "Bash", "execute", "Bash: " + long_input.substr(0, 120), long_input.substr(0, 1024), 2000, true, false},
      {"empty object input", {{"tool_name", "Grep"}, {"tool_input", json::object()}},
       "Grep", "other", "Grep: {}", "{}", 2, false, false},
      {"missing input", {{"tool_name", "Grep"}}, "Grep", "other", "Grep: null", "null", 4, false, false},
      {"empty command", {{"tool_name", "Bash"}, {"tool_input", {{"command", ""}}}},
       "Bash", "execute", "Bash: ", "", 0, false, true},
      {"controls made visible", {{"tool_name", "Bash"}, {"tool_input", {{"command", "ls\r\xE2\x80\xAEtxt"}}}},
       "Bash", "execute", "Bash: ls[U+000D][U+202E]txt", "ls[U+000D][U+202E]txt", 9, false, false},
      {"controls in the tool name made visible",
       {{"tool_name", "Read\xE2\x80\xAE"}, {"tool_input", {{"command", "ls"}}}},
       "Read[U+202E]", "other", "Read[U+202E]: ls", "ls", 2, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ASSERT_EQ(ask(c.body), ok_response(kAllowBody));
    std::lock_guard lock(asker.mutex);
    const PermissionPrompt& p = asker.prompts.back();
    EXPECT_EQ(p.tool, c.tool);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.title, c.title_text);
    EXPECT_EQ(p.input, c.input);
    EXPECT_EQ(p.input_bytes, c.bytes);
    EXPECT_EQ(p.input_truncated, c.truncated);
    EXPECT_EQ(p.input_missing, c.missing);
    EXPECT_FALSE(p.server.has_value());
  }
}

TEST_F(BridgeFixture, NumbersEveryConnectionAndAnswersDeny) {
  asker.allow = false;
  const json body = {{"tool_name", "Edit"}, {"tool_input", {{"file_path", "/a"}}}};
  EXPECT_EQ(ask(body), ok_response(kDenyBody));
  EXPECT_EQ(exchange(bridge->port(), post(body.dump(), "")), k403);
  EXPECT_EQ(ask(body), ok_response(kDenyBody));
  std::lock_guard lock(asker.mutex);
  ASSERT_EQ(asker.prompts.size(), 2u);
  EXPECT_EQ(asker.prompts[0].call_id, "claude-perm-1");
  EXPECT_EQ(asker.prompts[1].call_id, "claude-perm-3");
  // The Russian reason counts in bytes.
  EXPECT_NE(ok_response(kDenyBody).find("Content-Length: " + std::to_string(kDenyBody.size())),
            std::string::npos);
}

TEST(PermissionBridge, AHandlerThatDoesNotAnswerInTimeIsADeny) {
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  std::atomic<int> returned{0};
  auto handler = std::make_shared<const std::function<bool(const PermissionPrompt&)>>(
      [&](const PermissionPrompt&) {
        {
          std::unique_lock lock(mutex);
          cv.wait(lock, [&] { return released; });
        }
        ++returned;  // the last touch of the test's state: the test may end once it sees this
        return true;
      });
  auto bridge = ClaudePermissionBridge::start(handler, {Millis(300), nullptr});
  ASSERT_TRUE(bridge.has_value());
  std::string request = post(R"({"tool_name":"Bash","tool_input":{"command":"ls"}})",
                             "X-TOLVA-Token: " + (*bridge)->token() + "\r\n");
  EXPECT_EQ(exchange((*bridge)->port(), request), ok_response(kDenyBody));
  // The user is still deciding on the first prompt: the next request is not asked at once.
  EXPECT_EQ(exchange((*bridge)->port(), request), ok_response(kDenyBody));
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  cv.notify_all();
  while (returned.load() < 1) std::this_thread::sleep_for(Millis(5));
  EXPECT_EQ(exchange((*bridge)->port(), request), ok_response(kAllowBody));
  EXPECT_EQ(returned.load(), 2);
}

// A question that waited behind another for the user is put to the handler with the time left
// before the bridge answers it on its own, so the prompt can end when the hook's answer is given.
TEST(PermissionBridge, AQuestionCarriesTheTimeLeftToAnswerIt) {
  std::mutex mutex;
  std::vector<std::optional<Millis>> left;
  auto handler = std::make_shared<const std::function<bool(const PermissionPrompt&)>>(
      [&](const PermissionPrompt& prompt) {
        {
          std::lock_guard lock(mutex);
          left.push_back(prompt.answer_within);
        }
        std::this_thread::sleep_for(Millis(600));
        return true;
      });
  constexpr Millis kDeadline{5000};
  auto bridge = ClaudePermissionBridge::start(handler, {kDeadline, nullptr});
  ASSERT_TRUE(bridge.has_value());
  const std::string request = post(R"({"tool_name":"Bash","tool_input":{"command":"ls"}})",
                                   "X-TOLVA-Token: " + (*bridge)->token() + "\r\n");
  {
    std::vector<std::jthread> hooks;
    for (int i = 0; i < 2; ++i) {
      hooks.emplace_back([&] { EXPECT_EQ(exchange((*bridge)->port(), request), ok_response(kAllowBody)); });
    }
  }
  std::lock_guard lock(mutex);
  ASSERT_EQ(left.size(), 2u);
  for (const auto& l : left) ASSERT_TRUE(l.has_value());
  EXPECT_GT(*left[0], Millis(0));
  EXPECT_LE(*left[0], kDeadline);
  EXPECT_LE(*left[1], kDeadline - Millis(600)) << "the second waited behind the first";
}

// Parallel tool calls post their hooks at once. Each hook gives up after its own time-out, which
// counts from its post, so the bridge's deadline must count from the arrival of each request too:
// a request that waited behind another for the user still gets its answer before its hook gives
// up, instead of a failed hook (the agent then falls back on its own permission rules).
TEST(PermissionBridge, RequestsPostedTogetherAreAllAnsweredWithinTheirHooksPatience) {
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  std::atomic<int> asked{0};
  std::atomic<int> returned{0};
  auto handler = std::make_shared<const std::function<bool(const PermissionPrompt&)>>(
      [&](const PermissionPrompt&) {
        ++asked;
        {
          std::unique_lock lock(mutex);
          cv.wait(lock, [&] { return released; });
        }
        ++returned;  // the last touch of the test's state: the test may end once it sees this
        return true;
      });
  // The patience is longer than the deadline and shorter than two, so an answer counted from
  // the first request's end would come too late. The bridge counts from its accept, which a
  // loaded machine can put well after the hook's connect; the seconds leave room for that.
  constexpr Millis kDeadline{2000};
  constexpr Millis kHookPatience{3600};
  auto bridge = ClaudePermissionBridge::start(handler, {kDeadline, nullptr});
  ASSERT_TRUE(bridge.has_value());
  const std::string request = post(R"({"tool_name":"Bash","tool_input":{"command":"ls"}})",
                                   "X-TOLVA-Token: " + (*bridge)->token() + "\r\n");
  std::vector<std::string> answers(3);
  {
    std::vector<std::jthread> hooks;
    for (auto& answer : answers) {
      hooks.emplace_back([&, port = (*bridge)->port()] { answer = exchange(port, request, kHookPatience); });
    }
  }
  for (const auto& answer : answers) EXPECT_EQ(answer, ok_response(kDenyBody));
  EXPECT_EQ(asked.load(), 1) << "the handler was asked again while it still waited for the user";
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  cv.notify_all();
  while (returned.load() < asked.load()) std::this_thread::sleep_for(Millis(5));
}

// A process that has run out of descriptors for a moment cannot accept a hook's connection. That
// must not end the bridge: once descriptors are free again the waiting hook is asked and answered,
// instead of every later hook of the turn getting no answer (the agent would then go on under its
// own permission rules).
TEST(PermissionBridge, AShortageOfDescriptorsDoesNotEndTheBridge) {
  Asker asker;
  auto bridge = ClaudePermissionBridge::start(asker.handler());
  ASSERT_TRUE(bridge.has_value());
  const std::string request = post(R"({"tool_name":"Bash","tool_input":{"command":"ls"}})",
                                   "X-TOLVA-Token: " + (*bridge)->token() + "\r\n");
  // A request with a wrong token, answered before the shortage, shows the worker running; it
  // starts no handler thread (a thread that starts or ends while no descriptor is free trips the
  // sanitizers' own checks, which need one).
  const size_t held_before = open_descriptors();
  ASSERT_EQ(exchange((*bridge)->port(), post("{}", "X-TOLVA-Token: wrong\r\n")), k403);
  // The bridge closes its side of that connection only after the client has read the answer; a
  // descriptor it frees after the limit is set would let the next connection in during the
  // shortage, so wait until it is closed.
  const auto closed_by = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (open_descriptors() > held_before && std::chrono::steady_clock::now() < closed_by) {
    std::this_thread::sleep_for(Millis(5));
  }
  ASSERT_EQ(open_descriptors(), held_before);
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(client, 0);
  timeval patience{5, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);

  // The lowest free descriptor becomes the limit, so the bridge's accept fails with EMFILE.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  int lowest_free = ::dup(0);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit scarce = saved;
  scarce.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &scarce), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>((*bridge)->port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int connected = ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const ssize_t sent = connected == 0 ? ::send(client, request.data(), request.size(), MSG_NOSIGNAL) : -1;
  std::this_thread::sleep_for(Millis(300));  // the bridge polls every 20 ms and meets EMFILE
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_EQ(connected, 0);
  ASSERT_EQ(sent, static_cast<ssize_t>(request.size()));

  ::shutdown(client, SHUT_WR);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::recv(client, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
  ::close(client);
  EXPECT_EQ(answer, ok_response(kAllowBody));
  EXPECT_EQ(asker.count(), 1u);
  // Later hooks of the turn are served as usual.
  EXPECT_EQ(exchange((*bridge)->port(), request), ok_response(kAllowBody));
}

// A client that keeps sending a byte now and then must not keep the turn's end waiting: the
// bridge is released while it is still sending.
TEST(PermissionBridge, ReleaseDoesNotWaitForAClientThatKeepsTrickling) {
  Asker asker;
  auto bridge = ClaudePermissionBridge::start(asker.handler());
  ASSERT_TRUE(bridge.has_value());
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>((*bridge)->port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::atomic<bool> trickling{true};
  std::thread trickler([&] {
    while (trickling.load()) {
      if (::send(fd, "P", 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(Millis(100));
    }
  });
  std::this_thread::sleep_for(Millis(300));  // the worker is reading the trickle by now

  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  std::thread releaser([&] {
    bridge->reset();
    std::lock_guard lock(mutex);
    released = true;
    cv.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return released; }))
        << "the release waited for the trickling client";
  }
  trickling = false;
  trickler.join();
  ::shutdown(fd, SHUT_RDWR);
  releaser.join();
  ::close(fd);
  EXPECT_EQ(asker.count(), 0u);
}

TEST(PermissionBridge, TheRealHookCommandGetsTheDecision) {
  for (bool allow : {true, false}) {
    Asker asker;
    asker.allow = allow;
    auto bridge = ClaudePermissionBridge::start(asker.handler());
    ASSERT_TRUE(bridge.has_value());
    proc::Command sh("/bin/sh", {"-c", permission_hook_command((*bridge)->ref())});
    json hook_input = {{"hook_event_name", "PreToolUse"}, {"tool_name", "Bash"},
                       {"tool_input", {{"command", "rm -rf build"}}}};
    auto run = proc::run(sh, hook_input.dump());
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_TRUE(run->status.success()) << run->stderr_text;
    EXPECT_EQ(run->stdout_text, allow ? kAllowBody : kDenyBody);
    ASSERT_EQ(asker.count(), 1u);
    EXPECT_EQ(asker.prompts[0].title, "Bash: rm -rf build");
  }
}

// A Write whose hook input is larger than the bridge reads is refused without asking, and the
// refusal reaches the hook even though it is still sending when the bridge has read enough.
TEST(PermissionBridge, TheHookGetsTheRefusalOfAnInputLargerThanTheLimit) {
  Asker asker;
  auto bridge = ClaudePermissionBridge::start(asker.handler());
  ASSERT_TRUE(bridge.has_value());
  proc::Command sh("/bin/sh", {"-c", permission_hook_command((*bridge)->ref())});
  json hook_input = {{"hook_event_name", "PreToolUse"}, {"tool_name", "Write"},
                     {"tool_input", {{"file_path", "/tmp/big.txt"}, {"content", std::string(8000000, 'x')}}}};
  auto run = proc::run(sh, hook_input.dump());
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_TRUE(run->status.success()) << run->stderr_text;
  EXPECT_EQ(run->stdout_text, kDenyBody);
  EXPECT_EQ(asker.count(), 0u);
}

}  // namespace
}  // namespace tolva::agents
