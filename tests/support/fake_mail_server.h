// A scripted loopback mail server for the exchanges that real servers cannot be made to send:
// over-long lines, early closes, odd literals, refusals at chosen steps. It listens on
// 127.0.0.1 on a free port, plain or with TLS (a throwaway certificate for the names given), and
// runs the test's dialogue for every connection it accepts, each on its own thread. Every byte a
// connection receives is recorded, so tests compare exact transcripts.
//
// Every read waits at most kPeerReadLimit; the destructor closes the listener and every
// connection and joins their threads. Records are guarded by one lock and may be read from any
// thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::testing {

inline constexpr std::chrono::milliseconds kPeerReadLimit{10'000};

// One accepted connection as the server's dialogue sees it.
class MailPeer {
 public:
  virtual ~MailPeer() = default;
  // False when the client has gone.
  virtual bool send(std::string_view bytes) = 0;
  // The client's next line without its CR LF; none when it closed or stayed silent too long.
  virtual std::optional<std::string> line() = 0;
  // The client's bytes up to and including `terminator` (the data of DATA).
  virtual std::optional<std::string> until(std::string_view terminator) = 0;
  // Closes the connection now (the client sees the end of the stream).
  virtual void close() = 0;
};

class FakeMailServer {
 public:
  enum class Tls { kOff, kOn };
  using Dialogue = std::function<void(MailPeer& peer)>;

  explicit FakeMailServer(Dialogue dialogue, Tls tls = Tls::kOff,
                          std::string certificate_names = "DNS:localhost,IP:127.0.0.1");
  ~FakeMailServer();
  FakeMailServer(const FakeMailServer&) = delete;
  FakeMailServer& operator=(const FakeMailServer&) = delete;

  int port() const;
  // The certificate a client must trust; empty without TLS.
  std::string ca_file() const;

  size_t connections() const;
  // Every byte each connection received, one text per connection in the order accepted.
  std::vector<std::string> received() const;
  // Waits (at most `limit`) until `count` dialogues have ended.
  bool wait_for_finished(size_t count, std::chrono::milliseconds limit) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolva::testing
