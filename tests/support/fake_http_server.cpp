// The scripted loopback server. cpp-httplib parses requests and writes replies; because it keeps
// request headers in a name-sorted map, plain-HTTP clients reach it through a small TCP relay
// (the "tap") that keeps a copy of the bytes each connection sent, from which the headers are read
// back in their original order. Over TLS there is no relay and the map's order is used.
#include "support/fake_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "support/temp_workspace.h"
#include "support/test_certificate.h"

namespace tolva::testing {
namespace {

using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Bounds one gated part's wait. When it runs out the gate is marked expired and the part is sent
// anyway, so a forgotten open() delays a test rather than hanging it.
constexpr auto kGateLimit = 5s;
constexpr auto kStartLimit = 5s;

// Folds only ASCII A to Z, whatever the locale, and leaves other bytes alone, which suits header
// names.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// An input of nothing but whitespace gives an empty string. Otherwise both ends are inclusive
// indexes: for " 42\r", b is 1 and e is 2, so two characters are kept.
std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// ---- the relay that keeps raw request bytes ----

struct TapConnection {
  // Guards the fields below: the pump thread appends to them while a server worker reads requests
  // back.
  std::mutex mu;
  std::string raw;    // every byte the client sent
  size_t offset = 0;  // start of the next request not yet read back
  // Once set it stays set: the end of a request could not be determined, so later requests on this
  // connection cannot be located and next_request gives nullopt for them.
  bool lost_track = false;
};

// One thread accepts, and each connection gets a pump thread that copies bytes both ways and keeps
// the client's side. next_request then cuts that copy into requests, matched to the server's view
// by port number.
class Tap {
 public:
  // Listens on `listen_port` (0: a free one), retrying a busy fixed port until `wait` passes.
  Tap(int upstream_port, int listen_port, std::chrono::milliseconds wait) : upstream_port_(upstream_port) {
    // The pipe ends the blocking polls: shutdown writes one byte that nobody reads, so the read
    // end stays readable for the acceptor and every pump alike.
    if (::pipe(wake_) != 0) throw std::runtime_error("pipe failed");
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("tap socket failed");
    int reuse = 1;  // a fixed port left in TIME_WAIT by an earlier test is taken at once
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(listen_port));
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      // Only a busy fixed port is worth another try. With a zero wait the deadline has already
      // passed, so the first failure throws.
      if (errno != EADDRINUSE || listen_port == 0 || std::chrono::steady_clock::now() >= deadline) {
        ::close(listen_fd_);
        throw std::runtime_error("tap bind failed on port " + std::to_string(listen_port));
      }
      std::this_thread::sleep_for(50ms);
    }
    if (::listen(listen_fd_, 64) != 0) {
      ::close(listen_fd_);
      throw std::runtime_error("tap listen failed");
    }
    // Asked from the socket because the kernel picks the number when listen_port is 0. The thread
    // starts last, after everything that can throw on a failed socket call.
    port_ = local_port(listen_fd_);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~Tap() {
    // The threads still poll these descriptors, so they must be joined before the descriptors are
    // closed.
    shutdown();
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  int port() const { return port_; }

  // Stops accepting and closes every relayed connection; the records stay readable.
  void shutdown() {
    // Makes a second call harmless: the server's destructor calls this first and ~Tap calls it
    // again.
    if (!acceptor_.joinable()) return;
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &byte, 1);
    // The acceptor goes first, since it is what adds pumps; after this join the list swapped out
    // below is complete.
    acceptor_.join();
    std::vector<std::thread> pumps;
    {
      std::lock_guard lock(mu_);
      pumps.swap(pumps_);
    }
    for (auto& t : pumps) t.join();
  }

  struct RawRequest {
    Headers headers;  // in the order the client sent them
    std::string body;
  };

  // The headers and body bytes of the next request read on the upstream connection from
  // `upstream_port`. The body is kept here because the server does not keep a multipart body.
  std::optional<RawRequest> next_request(int remote_port) {
    std::shared_ptr<TapConnection> conn;
    {
      std::lock_guard lock(mu_);
      // The server's remote port is the local port of the relay's upstream socket, the key
      // accept_loop stored.
      auto it = by_port_.find(remote_port);
      if (it == by_port_.end()) return std::nullopt;
      // The shared pointer keeps the record alive after mu_ is released, so parsing holds only
      // this connection's lock.
      conn = it->second;
    }
    std::lock_guard lock(conn->mu);
    if (conn->lost_track) return std::nullopt;
    size_t end = conn->raw.find("\r\n\r\n", conn->offset);
    if (end == std::string::npos) return std::nullopt;
    // The view leaves out the blank line that ends the headers, so the last header has no CR LF
    // after it and the loop below ends on npos.
    std::string_view head(conn->raw.data() + conn->offset, end - conn->offset);
    Headers headers;
    size_t content_length = 0;
    size_t pos = head.find("\r\n");  // skip the request line
    while (pos != std::string_view::npos) {
      pos += 2;
      size_t next = head.find("\r\n", pos);
      std::string_view line = head.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
      size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        std::string value = trim(line.substr(colon + 1));
        if (lower(name) == "content-length") {
          auto [end_ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), content_length);
          // The whole value must be a number: "12x" parses as 12 but stops at the x, so the
          // connection is given up. The headers of the current request are still returned.
          if (ec != std::errc() || end_ptr != value.data() + value.size()) conn->lost_track = true;
        }
        if (lower(name) == "transfer-encoding") conn->lost_track = true;  // chunked uploads: not followed
        headers.emplace_back(std::move(name), std::move(value));
      }
      pos = next;
    }
    RawRequest request{std::move(headers), conn->raw.substr(end + 4, content_length)};
    // Moves past the blank line and the body to the next request on a kept-alive connection. With
    // offset 0, the blank line found at 80 and a length of 10, the body is bytes 84 to 93 and the
    // next request starts at 94.
    conn->offset = end + 4 + content_length;
    return request;
  }

 private:
  static int local_port(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
  }

  void accept_loop() {
    while (true) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      // Tested before the listening socket, so a connection still waiting at shutdown is not
      // accepted.
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<uint16_t>(upstream_port_));
      // A client whose upstream connection fails is simply closed; the relay goes on accepting
      // others.
      if (upstream < 0 || ::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(client);
        if (upstream >= 0) ::close(upstream);
        continue;
      }
      // A peer that stops reading would otherwise block a pump inside send, where the wake pipe
      // cannot reach it, and shutdown would wait on its join.
      timeval send_limit{5, 0};
      ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
      ::setsockopt(upstream, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
      auto conn = std::make_shared<TapConnection>();
      std::lock_guard lock(mu_);
      // Registered before the pump starts, hence before the server gets any byte, so the entry
      // exists by the time a request is looked up.
      by_port_[local_port(upstream)] = conn;
      pumps_.emplace_back([this, client, upstream, conn] { pump(client, upstream, *conn); });
    }
  }

  static bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
      // an error return instead of a SIGPIPE that would end the test process.
      ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  void pump(int client, int upstream, TapConnection& conn) {
    char buf[16384];
    while (true) {
      pollfd fds[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) continue;
      if (fds[2].revents) break;
      // Hang-ups and errors also lead to recv, which reports the end; ignoring them would make
      // poll return at once, over and over.
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        // HTTP clients do not half-close: an end from the client ends the connection.
        ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0) break;
        {
          // The bytes are kept before they are forwarded. Whatever the server has parsed is
          // therefore already in raw when next_request looks for it.
          std::lock_guard lock(conn.mu);
          conn.raw.append(buf, static_cast<size_t>(n));
        }
        if (!write_all(upstream, buf, static_cast<size_t>(n))) break;
      }
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = ::recv(upstream, buf, sizeof buf, 0);
        if (n <= 0) break;  // the server closed: so does the client's side
        if (!write_all(client, buf, static_cast<size_t>(n))) break;
      }
    }
    ::close(client);
    ::close(upstream);
  }

  int upstream_port_;
  int listen_fd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::thread acceptor_;
  // Guards pumps_ and by_port_; the bytes of a connection have their own lock.
  std::mutex mu_;
  std::vector<std::thread> pumps_;
  // Entries outlive their connections, so requests can be read back after a close; a new
  // connection that gets the same port number replaces the old entry.
  std::map<int, std::shared_ptr<TapConnection>> by_port_;
};

}  // namespace

// ---- Gate ----

void Gate::open() {
  {
    // Set under the lock so that a waiter cannot check the flag, miss the notification and then
    // sleep.
    std::lock_guard lock(mu_);
    open_ = true;
  }
  cv_.notify_all();
}

bool Gate::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // Returns the state of the flag: true at once when the gate is already open, false on timeout. A
  // timeout here does not mark the gate expired; that is left to wait_gate, which calls this in
  // short slices.
  return cv_.wait_for(lock, limit, [this] { return open_; });
}

bool Gate::was_opened() const {
  std::lock_guard lock(mu_);
  return open_;
}

bool Gate::expired() const {
  std::lock_guard lock(mu_);
  return expired_;
}

void Gate::mark_expired() {
  std::lock_guard lock(mu_);
  expired_ = true;
}

// ---- records and replies ----

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  std::string wanted = lower(name);
  for (const auto& [n, v] : headers) {
    // Names match without regard to case, and the first of several equal headers wins. A header
    // sent with an empty value gives an empty string, not nullopt.
    if (lower(n) == wanted) return v;
  }
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(h.first);
  return names;
}

std::vector<std::string> RecordedRequest::client_header_names() const {
  std::vector<std::string> names;
  for (const auto& h : headers) {
    // Host and Content-Length are dropped in any spelling; the other names keep their order,
    // spelling and repeats.
    if (lower(h.first) != "host" && lower(h.first) != "content-length") names.push_back(h.first);
  }
  return names;
}

// Leaves content_type at the default of Reply.
Reply Reply::json(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::text(int status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

Reply Reply::sse(std::vector<std::string> events, std::chrono::milliseconds pause) {
  Reply r;
  r.content_type = "text/event-stream";
  // Each event becomes a part of its own with the pause before it, and is sent as given, so it
  // must already be framed, as sse_event does. An empty list leaves no parts, and write then sends
  // an ordinary body.
  for (auto& e : events) r.parts.push_back({pause, nullptr, std::move(e)});
  return r;
}

Reply& Reply::then(std::string data, std::chrono::milliseconds pause) {
  // The first part added switches the reply to chunked sending, where only the parts go out and
  // body is ignored.
  parts.push_back({pause, nullptr, std::move(data)});
  return *this;
}

Reply& Reply::then_after(std::shared_ptr<Gate> gate, std::string data) {
  // No fixed pause: the part waits for the gate alone, up to kGateLimit.
  parts.push_back({std::chrono::milliseconds{0}, std::move(gate), std::move(data)});
  return *this;
}

Reply& Reply::cut() {
  // Also forces chunked sending when there are no parts: the connection then ends right after the
  // headers, and body is not sent.
  cut_off = true;
  return *this;
}

// The payload must be a single line, because only its start gets the "data: " prefix. The blank
// line ends the event.
std::string sse_event(std::string_view payload) { return "data: " + std::string(payload) + "\n\n"; }

// ---- the server ----

struct FakeHttpServer::Impl {
  // A handler takes precedence over the list of replies. The list is used in order, and its last
  // reply repeats.
  struct Route {
    std::vector<Reply> replies;
    size_t next = 0;
    Handler handler;
  };

  Tls tls;
  TempWorkspace dir;
  std::string ca_file;
  std::unique_ptr<httplib::Server> server;
  // Null with TLS; record then falls back to the server's own header map.
  std::unique_ptr<Tap> tap;
  int server_port = 0;
  std::thread listener;

  // Guards stopping, routes and recorded, which server workers and the test thread share.
  mutable std::mutex mu;
  mutable std::condition_variable changed;
  bool stopping = false;
  std::map<std::string, Route> routes;
  std::vector<RecordedRequest> recorded;

  // The path comes without its query, so one route answers "/a" and "/a?x=1" alike; the method
  // must match exactly.
  static std::string key(const std::string& method, const std::string& path) { return method + " " + path; }

  // Waits for `d` or until the server stops; false when it stops.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    // wait_for returns the predicate, hence the negation. A newly recorded request signals the
    // same condition, but the predicate sends the wait back to sleep for the time left.
    return !changed.wait_for(lock, d, [this] { return stopping; });
  }

  bool is_stopping() {
    std::lock_guard lock(mu);
    return stopping;
  }

  bool wait_gate(Gate& gate) {
    auto deadline = std::chrono::steady_clock::now() + kGateLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      // The gate has its own condition variable, which stopping does not signal, so the wait is
      // cut into slices of 20 ms with a look at the stop flag between them.
      if (gate.wait(20ms)) return true;
      if (is_stopping()) return false;
    }
    // Reached only on timeout. Both timeout and stop return false, so the caller asks is_stopping
    // to tell them apart.
    gate.mark_expired();
    return false;
  }

  RecordedRequest record(const httplib::Request& req) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    size_t q = req.target.find('?');
    if (q != std::string::npos) r.query = req.target.substr(q + 1);
    r.body = req.body;
    std::optional<Tap::RawRequest> raw;
    // Must run once per request, in order, because each call moves the connection's read position
    // forward.
    if (tap) raw = tap->next_request(req.remote_port);
    if (raw) {
      r.headers = std::move(raw->headers);
      if (req.is_multipart_form_data()) r.body = std::move(raw->body);
    } else {
      for (const auto& [n, v] : req.headers) {
        // httplib adds these four entries to its header map itself; the client never sent them.
        if (n == "REMOTE_ADDR" || n == "REMOTE_PORT" || n == "LOCAL_ADDR" || n == "LOCAL_PORT") continue;
        r.headers.emplace_back(n, v);
      }
    }
    return r;
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec = record(req);
    Reply reply;
    Handler handler;
    bool found = false;
    {
      std::lock_guard lock(mu);
      // Recording and choosing the reply share one lock, so the order of the records matches the
      // order in which replies are used up. The record exists before the reply is sent, which lets
      // a test see a request whose answer is still held at a gate.
      recorded.push_back(rec);
      auto it = routes.find(key(rec.method, rec.path));
      if (it != routes.end()) {
        found = true;
        Route& route = it->second;
        if (route.handler) {
          handler = route.handler;
        } else if (!route.replies.empty()) {
          // With two replies, successive requests use indexes 0, 1, 1, 1.
          reply = route.replies[std::min(route.next, route.replies.size() - 1)];
          ++route.next;
        }
      }
    }
    changed.notify_all();
    // Runs on a copy and without the lock, so a handler may itself read the records or change
    // routes without deadlock.
    if (handler) reply = handler(rec);
    if (!found) reply = Reply::text(404, "no route");
    write(reply, res);
  }

  void write(const Reply& reply, httplib::Response& res) {
    res.status = reply.status;
    for (const auto& [n, v] : reply.headers) res.set_header(n, v);
    if (reply.parts.empty() && !reply.cut_off) {
      res.set_content(reply.body, reply.content_type);
      return;
    }
    // httplib calls the provider after this function has returned and the caller's reply is gone,
    // so the parts are copied to shared storage. The position is shared too, so copies of the
    // callback advance together.
    auto parts = std::make_shared<std::vector<Reply::Part>>(reply.parts);
    auto next = std::make_shared<size_t>(0);
    bool cut_off = reply.cut_off;
    res.set_chunked_content_provider(reply.content_type, [this, parts, next, cut_off](size_t, httplib::DataSink& sink) {
      if (*next < parts->size()) {
        // Each call sends one part and moves on; httplib calls again until done() or a false
        // return.
        const Reply::Part& part = (*parts)[(*next)++];
        if (part.pause.count() > 0 && !pause(part.pause)) return false;
        // A gate that only expired does not stop the reply: the part still goes out. Only a
        // stopping server abandons it.
        if (part.gate && !wait_gate(*part.gate) && is_stopping()) return false;
        return sink.write(part.data.data(), part.data.size());
      }
      if (cut_off) return false;  // ends the connection without the closing chunk
      sink.done();
      return true;
    });
  }
};

FakeHttpServer::FakeHttpServer(Tls tls) : FakeHttpServer(tls, std::nullopt) {}

FakeHttpServer::FakeHttpServer(FixedPort fixed) : FakeHttpServer(Tls::kOff, fixed) {}

// The handlers and the listener thread capture the Impl by reference, which holds because it lives
// on the heap at a fixed address.
FakeHttpServer::FakeHttpServer(Tls tls, std::optional<FixedPort> fixed) : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.tls = tls;
  if (tls == Tls::kOn) {
    const TestCertificate certificate = TestCertificate::make();
    // The server's own certificate doubles as the trust file for clients; it lives in the
    // temporary folder for as long as the server object.
    m.ca_file = (m.dir.root() / "test-ca.pem").string();
    certificate.write_cert(m.ca_file);
    m.server = std::make_unique<httplib::SSLServer>(certificate.cert.get(), certificate.key.get());
  } else {
    m.server = std::make_unique<httplib::Server>();
  }
  if (!m.server->is_valid()) throw std::runtime_error("fake server is not valid");
  // Idle kept-alive connections are dropped after a second, so they do not hold a worker for long.
  m.server->set_keep_alive_timeout(1);
  m.server->set_payload_max_length(64 * 1024 * 1024);
  m.server->set_read_timeout(5, 0);
  m.server->set_write_timeout(5, 0);
  auto serve = [&m](const httplib::Request& req, httplib::Response& res) { m.serve(req, res); };
  m.server->Get(".*", serve);
  m.server->Post(".*", serve);
  m.server->Put(".*", serve);
  m.server->Patch(".*", serve);
  m.server->Delete(".*", serve);
  m.server->Options(".*", serve);
  m.server_port = m.server->bind_to_any_port("127.0.0.1");
  if (m.server_port <= 0) throw std::runtime_error("fake server cannot bind");
  // The relay first: a fixed port that stays busy throws before any thread has started.
  if (tls == Tls::kOff) {
    // Clients get the relay's port, fixed or free; the server itself is always on a free port
    // behind it.
    m.tap = std::make_unique<Tap>(m.server_port, fixed ? fixed->port : 0, fixed ? fixed->wait : 0ms);
  }
  m.listener = std::thread([&m] { m.server->listen_after_bind(); });
  auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  // stop() has an effect only on a running server, so a test that ends at once must not reach the
  // destructor before the listener is up.
  while (!m.server->is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
}

FakeHttpServer::~FakeHttpServer() {
  Impl& m = *impl_;
  {
    std::lock_guard lock(m.mu);
    // Set before anything is joined: workers in a pause or at a gate see it and give up their
    // replies, so stopping need not wait out those delays.
    m.stopping = true;
  }
  m.changed.notify_all();
  // Closing the relayed connections first lets the server's workers see the end at once.
  if (m.tap) m.tap->shutdown();
  m.server->stop();
  if (m.listener.joinable()) m.listener.join();
  // Only after the listener has ended, since workers use the relay to read headers back.
  m.tap.reset();
}

// The port clients should use: the relay's when there is one, so that their bytes are recorded,
// else the server's.
int FakeHttpServer::port() const { return impl_->tap ? impl_->tap->port() : impl_->server_port; }

std::string FakeHttpServer::url() const {
  return std::string(impl_->tls == Tls::kOn ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

// Empty without TLS.
std::string FakeHttpServer::ca_file() const { return impl_->ca_file; }

void FakeHttpServer::reply(std::string method, std::string path, Reply reply) {
  replies(std::move(method), std::move(path), {std::move(reply)});
}

void FakeHttpServer::replies(std::string method, std::string path, std::vector<Reply> replies) {
  std::lock_guard lock(impl_->mu);
  auto& route = impl_->routes[Impl::key(method, path)];
  // Clears an earlier handler and the position in the old list, so a route set again starts from
  // its first reply.
  route = {};
  route.replies = std::move(replies);
}

void FakeHttpServer::handle(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  auto& route = impl_->routes[Impl::key(method, path)];
  route = {};
  route.handler = std::move(handler);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(impl_->mu);
  // A copy made under the lock, so the caller can go through it while more requests arrive.
  return impl_->recorded;
}

size_t FakeHttpServer::request_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->recorded.size();
}

bool FakeHttpServer::wait_for_requests(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  // Counts requests since the server started, not since this call, and returns true at once when
  // enough are already there.
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->recorded.size() >= count; });
}

}  // namespace tolva::testing
