// Request handling follows what the hook command sends: one POST with a Content-Length body.
// The head is read up to "\r\n\r\n" (at most 1 MiB), the body up to Content-Length (capped at
// 1 MiB); a read time-out of 5 s bounds a silent client, and the release of the bridge ends any
// read. The token header is compared in constant time. A request whose body did not fully
// arrive, was larger than the limit, or is not a JSON object with a text "tool_name" (read as an
// agent line is, so nested no deeper than the line reader allows), is denied without asking the
// user; input left unread is read away after the answer, so that closing the connection does not
// reset it before the client has the answer.
//
// The worker takes connections as they arrive, also while the handler waits for the user, and
// puts their questions to the handler one at a time in order of arrival. The handler runs on a
// detached helper thread that owns copies of the handler and the prompt. Each request must be
// answered by its arrival plus the deadline (the hook gives up a little later, counting from its
// post), and the prompt tells the handler how long that leaves: when the handler has not answered
// by then the request is denied and the helper is left to finish alone; a later question waits
// for a still-running helper (within its own deadline), so the handler is never asked twice at
// once.
#include "agents/permission_bridge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <variant>

#include <nlohmann/json.hpp>

#include "agents/json_paths.h"
#include "agents/text_guard.h"
#include "common/crypto.h"
#include "common/files.h"
#include "common/json_write.h"
#include "common/unicode.h"

namespace tolva::agents {

using nlohmann::json;
using providers::PermissionHandler;
using providers::PermissionPrompt;

namespace {

constexpr size_t kMaxRequest = 1048576;
constexpr size_t kChunk = 2048;
constexpr Millis kReadTimeout{5000};
constexpr Millis kPoll{20};
constexpr std::string_view k403 = "HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n";
constexpr std::string_view k400 = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";

std::string response_200(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

struct Header {
  std::string name;
  std::string value;
};

std::vector<Header> parse_headers(std::string_view head_bytes) {
  std::string head = utf8::decode_lossy(head_bytes);
  std::vector<Header> out;
  size_t start = 0;
  while (start < head.size()) {
    size_t end = head.find('\n', start);
    if (end == std::string::npos) end = head.size();
    std::string_view line(head.data() + start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      out.push_back({std::string(uni::trim(line.substr(0, colon))),
                     std::string(uni::trim(line.substr(colon + 1)))});
    }
    start = end + 1;
  }
  return out;
}

// An unsigned decimal with an optional "+"; anything else, or an overflow, is 0. Capped.
size_t content_length(const std::vector<Header>& headers) {
  const Header* last = nullptr;
  for (const auto& h : headers) {
    if (uni::ascii_lower(h.name) == "content-length") last = &h;
  }
  if (!last) return 0;
  std::string_view v = last->value;
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return 0;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return 0;
    if (n > (UINT64_MAX - 9) / 10) return 0;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n > kMaxRequest ? kMaxRequest : static_cast<size_t>(n);
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  }
  return diff == 0;
}

bool token_matches(std::string_view head_with_end, std::string_view token) {
  bool found = false;
  for (const auto& h : parse_headers(head_with_end)) {
    if (uni::ascii_lower(h.name) == "x-tolva-token" && same_secret(h.value, token)) found = true;
  }
  return found;
}

std::string kind_of(std::string_view tool) {
  if (tool == "Bash") return "execute";
  if (tool == "Edit" || tool == "Write" || tool == "MultiEdit" || tool == "NotebookEdit") {
    return "write";
  }
  return "other";
}

PermissionPrompt build_prompt(const json& body, uint64_t n) {
  PermissionPrompt p;
  const std::string tool = body["tool_name"].get<std::string>();
  p.kind = kind_of(tool);
  // Everything the card shows of the call has its controls made visible, the tool's name too.
  p.tool = sanitize_control_chars(tool);
  p.call_id = "claude-perm-" + std::to_string(n);
  std::string input;
  bool from_member = false;
  if (auto it = body.find("tool_input"); it != body.end() && it->is_object()) {
    for (const char* member : {"file_path", "path", "command"}) {
      auto m = it->find(member);
      if (m != it->end() && m->is_string()) {
        input = m->get<std::string>();
        from_member = true;
        break;
      }
    }
  }
  if (!from_member) {
    auto it = body.find("tool_input");
    input = it == body.end() ? "null" : jsonio::write_compact(*it);
  }
  p.input_bytes = input.size();
  p.input_truncated = utf8::length(input) > 1024;
  p.input_missing = input.empty();
  p.title = sanitize_control_chars(tool + ": " + std::string(utf8::prefix(input, 120)));
  p.input = sanitize_control_chars(utf8::prefix(input, 1024));
  p.server = std::nullopt;
  return p;
}

void write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// One chunk of at most kChunk bytes, waited for until `until`: the byte count, or 0 at end of
// input, time-out or the bridge's release, or -1 on an error. The wait is polled so that the
// release is noticed between chunks: a client that keeps sending a byte now and then cannot hold
// the end of the turn.
ssize_t read_chunk(int conn, char* chunk, SteadyClock::time_point until, const std::stop_token& stop) {
  for (;;) {
    if (stop.stop_requested() || SteadyClock::now() >= until) return 0;
    pollfd p{conn, POLLIN, 0};
    int ready = ::poll(&p, 1, 20);
    if (ready < 0 && errno != EINTR) return -1;
    if (ready <= 0) continue;
    ssize_t got = ::recv(conn, chunk, kChunk, 0);
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

// Ends a connection whose answer has been written. Input the bridge did not read (a body beyond
// the limit) would make the close reset the connection, and a client still sending would lose
// the answer; so the sending side is shut first and the rest is read away until the client
// closes, within the read time-out.
void finish_connection(int conn, const std::stop_token& stop) {
  ::shutdown(conn, SHUT_WR);
  char chunk[kChunk];
  const auto until = SteadyClock::now() + kReadTimeout;
  while (read_chunk(conn, chunk, until, stop) > 0) {
  }
  ::close(conn);
}

// One handler call on a helper thread.
struct PendingCall {
  std::mutex mutex;
  bool done = false;
  bool answer = false;

  bool finished() {
    std::lock_guard lock(mutex);
    return done;
  }
};

// A request that waits for the handler's answer: its open connection, its prompt and the moment
// by which it must be answered (its arrival plus the deadline).
struct Question {
  int conn = -1;
  PermissionPrompt prompt;
  SteadyClock::time_point until;
  std::optional<IdleGate::Pause> paused;
};

// A shortage that passes (descriptors, buffers): accepting is tried again, the bridge goes on.
bool out_of_resources(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

// What reading a connection gave: an answer to send at once, or a question for the handler.
using Reading = std::variant<std::string, PermissionPrompt>;

}  // namespace

struct ClaudePermissionBridge::Worker {
  int listener = -1;
  std::string token;
  PermissionHandler handler;
  BridgeOptions options;
  uint64_t connections = 0;
  std::deque<Question> waiting;
  std::optional<Question> asked;
  std::shared_ptr<PendingCall> call;         // the handler call of `asked`
  std::shared_ptr<PendingCall> outstanding;  // a call that outlived its request's deadline

  ~Worker() {
    if (listener >= 0) ::close(listener);
    secure_wipe(token);
  }

  // Connections are taken as they come, also while the handler waits for the user, so that each
  // request's deadline counts from its arrival; the questions are put to the handler one at a
  // time, in order of arrival.
  void run(std::stop_token stop) {
    while (!stop.stop_requested()) {
      if (!take_connection(stop)) break;
      settle_asked(stop);
      ask_next(stop);
    }
    if (asked) answer(*asked, kDenyBody, stop);
    for (Question& q : waiting) answer(q, kDenyBody, stop);
  }

  // Waits up to one poll for a connection and reads it. False when the listener failed.
  bool take_connection(std::stop_token& stop) {
    pollfd p{listener, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(kPoll.count()));
    if (ready <= 0) return true;
    int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      const int err = errno;
      if (out_of_resources(err)) {
        // The connection stays queued until descriptors or memory are free again; meanwhile
        // the listener stays readable, so wait one poll before the next try.
        std::this_thread::sleep_for(kPoll);
        return true;
      }
      return err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED;
    }
    const auto arrived = SteadyClock::now();
    ++connections;
    Reading reading = handle_conn(conn, connections, stop);
    if (auto* response = std::get_if<std::string>(&reading)) {
      write_all(conn, *response);
      finish_connection(conn, stop);
      return true;
    }
    Question q{conn, std::move(std::get<PermissionPrompt>(reading)), arrived + options.handler_deadline, std::nullopt};
    if (options.gate) q.paused.emplace(options.gate->pause());
    waiting.push_back(std::move(q));
    return true;
  }

  // Answers the asked question once the handler has, or with deny once its deadline has passed;
  // a handler still running then is left to finish alone.
  void settle_asked(std::stop_token& stop) {
    if (outstanding && outstanding->finished()) outstanding.reset();
    if (!asked) return;
    if (call->finished()) {
      bool allow = false;
      {
        std::lock_guard lock(call->mutex);
        allow = call->answer;
      }
      answer(*asked, allow ? kAllowBody : kDenyBody, stop);
    } else if (SteadyClock::now() >= asked->until) {
      answer(*asked, kDenyBody, stop);
      outstanding = call;
    } else {
      return;
    }
    asked.reset();
    call.reset();
  }

  // Puts the next question to the handler when no call is running; questions whose deadline has
  // passed meanwhile are denied without asking.
  void ask_next(std::stop_token& stop) {
    while (!asked && !waiting.empty()) {
      Question& next = waiting.front();
      const bool expired = SteadyClock::now() >= next.until;
      if (!expired && outstanding) return;
      if (expired || !handler || !*handler || !start_call(next.prompt, next.until)) {
        answer(next, kDenyBody, stop);
        waiting.pop_front();
        continue;
      }
      asked.emplace(std::move(next));
      waiting.pop_front();
    }
  }

  // The prompt carries the time left before the request is answered without the handler, so
  // that what asks the user can end its question then.
  bool start_call(const PermissionPrompt& question, SteadyClock::time_point until) {
    auto started = std::make_shared<PendingCall>();
    PermissionPrompt prompt = question;
    prompt.answer_within = std::chrono::duration_cast<Millis>(until - SteadyClock::now());
    try {
      std::thread([started, handler = handler, prompt = std::move(prompt)] {
        bool answer = false;
        try {
          answer = (*handler)(prompt);
        } catch (...) {
          answer = false;
        }
        std::lock_guard lock(started->mutex);
        started->answer = answer;
        started->done = true;
      }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    call = std::move(started);
    return true;
  }

  static void answer(Question& q, std::string_view body, std::stop_token& stop) {
    write_all(q.conn, response_200(body));
    finish_connection(q.conn, stop);
    q.conn = -1;
  }

  Reading handle_conn(int conn, uint64_t n, std::stop_token stop) {
    std::string buf;
    buf.reserve(4096);
    char chunk[kChunk];
    auto read_more = [&]() -> bool {
      ssize_t got = read_chunk(conn, chunk, SteadyClock::now() + kReadTimeout, stop);
      if (got <= 0) return false;
      buf.append(chunk, static_cast<size_t>(got));
      return true;
    };
    size_t head_end = std::string::npos;
    while (head_end == std::string::npos) {
      if (buf.size() > kMaxRequest) return std::string(k400);
      if (!read_more()) return std::string(k400);
      head_end = buf.find("\r\n\r\n");
    }
    size_t length = content_length(parse_headers(std::string_view(buf).substr(0, head_end)));
    size_t body_start = head_end + 4;
    bool complete = true;
    while (buf.size() < body_start + length && buf.size() <= kMaxRequest) {
      if (!read_more()) {
        complete = false;
        break;
      }
    }
    if (buf.size() < body_start + length) complete = false;
    if (!token_matches(std::string_view(buf).substr(0, body_start), token)) {
      return std::string(k403);
    }
    if (!complete) return response_200(kDenyBody);
    std::string body_text = utf8::decode_lossy(std::string_view(buf).substr(body_start, length));
    // Read as agent lines are, so a value nested too deep to write back out is refused too.
    std::optional<json> body = parse_line(body_text);
    if (!body || !body->is_object() || !text_at(*body, {"tool_name"})) return response_200(kDenyBody);
    return build_prompt(*body, n);
  }
};

Result<std::unique_ptr<ClaudePermissionBridge>> ClaudePermissionBridge::start(
    PermissionHandler handler, BridgeOptions options) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("perm bridge bind: " + errno_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    int err = errno;
    ::close(fd);
    return fail("perm bridge bind: " + errno_text(err));
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int err = errno;
    ::close(fd);
    return fail("perm bridge addr: " + errno_text(err));
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    int err = errno;
    ::close(fd);
    return fail("perm bridge nonblocking: " + errno_text(err));
  }
  auto token = random_hex_128();
  if (!token) {
    ::close(fd);
    return fail(token.error());
  }

  std::unique_ptr<ClaudePermissionBridge> bridge(new ClaudePermissionBridge());
  bridge->port_ = ntohs(addr.sin_port);
  bridge->ref_ = {"http://127.0.0.1:" + std::to_string(bridge->port_) + "/perm", *token};
  auto worker = std::make_shared<Worker>();
  worker->listener = fd;
  worker->token = *token;
  secure_wipe(*token);
  worker->handler = std::move(handler);
  worker->options = std::move(options);
  bridge->worker_ = worker;
  try {
    bridge->thread_ = std::jthread([worker](std::stop_token stop) { worker->run(stop); });
  } catch (const std::system_error&) {
    return fail("failed to spawn thread");
  }
  return bridge;
}

ClaudePermissionBridge::~ClaudePermissionBridge() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  secure_wipe(ref_.token);
}

}  // namespace tolva::agents
