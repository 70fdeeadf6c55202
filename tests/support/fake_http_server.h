// A scripted HTTP(S) server on 127.0.0.1 for tests, built on cpp-httplib. It binds a free port,
// records every request (method, path, query, headers in the order they were sent, body) and
// answers each from a script: a status with a body, or a body sent in parts with pauses between
// them (server-sent events, a slow trickle, a stall), optionally cut off mid-stream. A fixed
// port may be asked for in place of a free one. With Tls::kOn it serves HTTPS with a throwaway
// self-signed certificate for 127.0.0.1 and localhost made at start-up; ca_file() names the PEM
// file a client must trust.
//
// The object starts serving in its constructor and stops in its destructor; every wait it does is
// bounded. Scripts and records are guarded by one lock, so tests may read them from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolva::testing {

// A latch a test opens to let a scripted reply go on; the server waits on it for a bounded time.
class Gate {
 public:
  void open();
  // True when opened within `limit` (or before).
  bool wait(std::chrono::milliseconds limit);
  bool was_opened() const;
  // True when the server gave up waiting for it and went on: the test did not open it in time.
  bool expired() const;
  void mark_expired();

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  bool expired_ = false;
};

struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // the text after "?", if any
  // In the order the client sent them; over TLS, in name order (the raw bytes are encrypted).
  std::vector<std::pair<std::string, std::string>> headers;
  // As sent; a multipart body too over plain HTTP (over TLS the server keeps only its parts).
  std::string body;

  // The first header with this name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> header_names() const;
  // The names without Host and Content-Length, which curl adds itself: what the client chose.
  std::vector<std::string> client_header_names() const;
};

// One scripted reply. A reply with parts is sent chunked: each part after its pause (and after its
// gate, if any, has been opened or its wait has run out).
struct Reply {
  struct Part {
    std::chrono::milliseconds pause{0};
    std::shared_ptr<Gate> gate;
    std::string data;
  };

  int status = 200;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;         // used when there are no parts
  std::vector<Part> parts;  // a streamed body
  bool cut_off = false;     // drop the connection after the parts, without ending the body

  static Reply json(int status, std::string body);
  static Reply text(int status, std::string body, std::string content_type = "text/plain");
  // An event stream; each event is sent as its own part after `pause`.
  static Reply sse(std::vector<std::string> events, std::chrono::milliseconds pause = {});

  Reply& then(std::string data, std::chrono::milliseconds pause = {});
  Reply& then_after(std::shared_ptr<Gate> gate, std::string data);
  Reply& cut();
};

// "data: {payload}\n\n", one server-sent event.
std::string sse_event(std::string_view payload);

class FakeHttpServer {
 public:
  enum class Tls { kOff, kOn };
  using Handler = std::function<Reply(const RecordedRequest&)>;

  // Plain HTTP on a fixed port of 127.0.0.1, for a peer the system expects at a fixed address.
  // A port still held by another program is waited for, at most `wait`; tests that use the same
  // port share a CTest RESOURCE_LOCK so that within one run they take turns.
  struct FixedPort {
    int port = 0;
    std::chrono::milliseconds wait{20'000};
  };

  explicit FakeHttpServer(Tls tls = Tls::kOff);
  explicit FakeHttpServer(FixedPort fixed);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const;
  // "http://127.0.0.1:{port}" or "https://127.0.0.1:{port}".
  std::string url() const;
  // The certificate to trust over TLS; empty without TLS.
  std::string ca_file() const;

  // Every request for this method and path gets the reply.
  void reply(std::string method, std::string path, Reply reply);
  // Requests get the replies in turn; the last one repeats.
  void replies(std::string method, std::string path, std::vector<Reply> replies);
  void handle(std::string method, std::string path, Handler handler);
  // Requests with no script get 404 with the body "no route".

  std::vector<RecordedRequest> requests() const;
  size_t request_count() const;
  // Waits (at most `limit`) until `count` requests have been recorded.
  bool wait_for_requests(size_t count, std::chrono::milliseconds limit) const;

 private:
  FakeHttpServer(Tls tls, std::optional<FixedPort> fixed);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolva::testing
