// The self-check's mock server.
#include "app/self_check_mock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>
#include <system_error>

#include "common/unicode.h"

namespace tolva::shell {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kLastChunk = "0\r\n\r\n";

// An empty length stands for a missing header as well as for one that could not be parsed.
struct HeadFacts {
  std::optional<size_t> content_length;
  bool chunked = false;
};

// Content-Length: trimmed, decimal, an optional leading "+"; anything else counts as no length.
std::optional<size_t> parse_length(std::string_view value) {
  value = uni::trim(value);
  // from_chars takes no leading "+", so it is cut off here: " +42 " gives 42.
  if (value.starts_with('+')) value.remove_prefix(1);
  size_t length = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
  // The end must be reached, which rejects "12x"; a minus sign, an overflow and an empty value are
  // rejected too.
  if (ec != std::errc() || end != value.data() + value.size() || value.empty()) return std::nullopt;
  return length;
}

HeadFacts read_head(std::string_view head) {
  HeadFacts facts;
  for (std::string_view line : uni::split_lines(head)) {
    const size_t colon = line.find(':');
    // Skips lines that are not headers, such as the request line "POST /audio/speech HTTP/1.1".
    if (colon == std::string_view::npos) continue;
    const std::string name = uni::ascii_lower(line.substr(0, colon));
    const std::string_view value = line.substr(colon + 1);
    // With several such headers the last one counts, even if it is invalid and so clears the
    // length.
    if (name == "content-length") facts.content_length = parse_length(value);
    if (name == "transfer-encoding" && uni::ascii_lower(value).find("chunked") != std::string::npos) {
      facts.chunked = true;
    }
  }
  return facts;
}

// The length is counted in bytes, as HTTP requires, so Cyrillic text in a body counts by its UTF-8
// size.
std::string reply(std::string_view type, std::string_view body) {
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(type) +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out.append(body);
  return out;
}

std::string speech_body() {
  std::string body = "ID3";
  // Given as a list of characters because a C string would end at the first zero byte. With the 3
  // bytes before and the 118 after, the body has 128 bytes.
  body.append({'\x04', '\0', '\0', '\0', '\0', '\0', '\0'});
  body.append(118, '\xAB');
  return body;
}

// Answers one connection: reads until the request is whole (or the peer stops), then replies.
void answer(int fd) {
  std::string received;
  char buffer[4096];
  while (!mock_request_complete(received)) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    // A peer that closes early or fails still gets a reply, chosen from whatever has arrived.
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  const std::string out = mock_reply_for(received);
  size_t sent = 0;
  while (sent < out.size()) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // by default ends the process. A send may take only part of the data, hence the loop.
    ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // write errors are the peer's loss
    sent += static_cast<size_t>(n);
  }
}

// Polls, because the listener does not block: with no connection waiting, accept fails at once and
// the loop sleeps 10 ms before it looks at the flag again. The flag is read between connections,
// so an answer already begun is finished first.
void serve_loop(int listener, std::shared_ptr<std::atomic<bool>> stop) {
  while (!stop->load()) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      std::this_thread::sleep_for(10ms);
      continue;
    }
    UniqueFd connection(fd);
    // The listener does not block; the connection does.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    answer(fd);
  }
}

}  // namespace

bool mock_request_complete(std::string_view received) {
  const size_t head_end = received.find(kHeadEnd);
  if (head_end == std::string_view::npos) return false;
  const HeadFacts facts = read_head(received.substr(0, head_end));
  const std::string_view body = received.substr(head_end + kHeadEnd.size());
  if (!facts.content_length && !facts.chunked) return true;
  // With "Content-Length: 5" the body "abc" is not yet whole and "abcde" is. If the head declares
  // both kinds of body, whichever condition is met first completes the request.
  if (facts.content_length && body.size() >= *facts.content_length) return true;
  return facts.chunked && body.find(kLastChunk) != std::string_view::npos;
}

std::string mock_reply_for(std::string_view received) {
  const size_t head_end = received.find(kHeadEnd);
  // When the head never ended, head_end is npos and the substring takes everything received, so a
  // cut-off request is matched as well.
  const std::string head = utf8::decode_lossy(received.substr(0, head_end));
  if (head.find("/audio/speech") != std::string::npos) return reply("audio/mpeg", speech_body());
  if (head.find("/audio/transcriptions") != std::string::npos) {
    return reply("application/json", R"({"text":"проверка голоса"})");
  }
  return reply("text/event-stream",
               "data: {\"choices\":[{\"delta\":{\"content\":\"Вела на связи, чистая установка проверена.\"}}]}\n\n"
               "data: [DONE]\n\n");
}

Result<SelfCheckMock> SelfCheckMock::bind() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fail(errno_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below reads back which one it was.
  addr.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail(errno_text(errno));
  // From here on the system queues connections, so a client that connects before the server thread
  // runs waits instead of being refused.
  if (::listen(fd.get(), 16) != 0) return fail(errno_text(errno));
  socklen_t length = sizeof addr;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &length) != 0) return fail(errno_text(errno));
  return SelfCheckMock(std::move(fd), ntohs(addr.sin_port));
}

SelfCheckMock::SelfCheckMock(UniqueFd listener, int port) : listener_(std::move(listener)), port_(port) {}

SelfCheckMock::~SelfCheckMock() { stop(); }

std::string SelfCheckMock::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

Status SelfCheckMock::serve() {
  try {
    // The thread gets the descriptor's number and its own share of the flag, not `this`, so moving
    // the object does not pull anything away from it.
    thread_ = std::thread(serve_loop, listener_.get(), stop_);
  } catch (const std::system_error&) {
    return fail("failed to spawn thread");
  }
  return ok();
}

void SelfCheckMock::stop() {
  // The flag pointer is null in an object that has been moved from, whose destructor still comes
  // here. Joining before the members are destroyed keeps the listener open for as long as the
  // thread uses it.
  if (stop_) stop_->store(true);
  if (thread_.joinable()) thread_.join();
}

}  // namespace tolva::shell
