// The scripted loopback mail server: a listener thread, one thread per connection, blocking
// sockets with a receive time-out, OpenSSL on the server side when TLS is on.
#include "support/fake_mail_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/temp_workspace.h"
#include "support/test_certificate.h"

namespace tolva::testing {
namespace {

// The server's end of one connection. It owns neither the socket nor the SSL object, and serve()
// keeps both alive for longer than the peer. The mutex guards the shared record; buffer_ belongs
// to the connection's own thread and needs no lock.
class SocketPeer final : public MailPeer {
 public:
  SocketPeer(int fd, SSL* ssl, std::string& record, std::mutex& mu) : fd_(fd), ssl_(ssl), record_(record), mu_(mu) {}

  bool send(std::string_view bytes) override {
    // One call may take just part of the bytes, so the rest is offered again until nothing is
    // left.
    while (!bytes.empty()) {
      ssize_t n = 0;
      if (ssl_ != nullptr) {
        size_t written = 0;
        n = SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written) == 1 ? static_cast<ssize_t>(written) : -1;
      } else {
        n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      }
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  std::optional<std::string> line() override {
    auto text = until("\n");
    if (!text) return std::nullopt;
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
    return text;
  }

  std::optional<std::string> until(std::string_view terminator) override {
    for (;;) {
      // Looks in the buffer before reading, because one read can bring several lines. If
      // "a\r\nb\r\n" arrives at once, the first call returns "a\r\n" and the next finds "b\r\n"
      // without touching the socket.
      if (const size_t at = buffer_.find(terminator); at != std::string::npos) {
        std::string out = buffer_.substr(0, at + terminator.size());
        buffer_.erase(0, at + terminator.size());
        return out;
      }
      char chunk[16384];
      ssize_t n = 0;
      if (ssl_ != nullptr) {
        size_t got = 0;
        n = SSL_read_ex(ssl_, chunk, sizeof chunk, &got) == 1 ? static_cast<ssize_t>(got) : -1;
      } else {
        n = ::recv(fd_, chunk, sizeof chunk, 0);
      }
      // End of stream, an error and the receive time-out all end here. Bytes of an unfinished line
      // are already in the record, so a transcript shows them.
      if (n <= 0) return std::nullopt;
      {
        // The lock covers the append alone; holding it during the blocking read would stall
        // received() and the other connections.
        std::lock_guard lock(mu_);
        record_.append(chunk, static_cast<size_t>(n));
      }
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Shuts down without closing the descriptor. Its number stays reserved until the destructor
  // closes it, so the shutdown there cannot hit an unrelated, newly opened file.
  void close() override { ::shutdown(fd_, SHUT_RDWR); }

 private:
  int fd_;
  SSL* ssl_;
  std::string& record_;
  std::mutex& mu_;
  std::string buffer_;
};

}  // namespace

struct FakeMailServer::Impl {
  Dialogue dialogue;
  Tls tls = Tls::kOff;
  TempWorkspace dir;
  std::string ca_file;
  SSL_CTX* ctx = nullptr;
  int listen_fd = -1;
  int wake[2] = {-1, -1};
  int port = 0;
  std::thread acceptor;

  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::vector<std::thread> workers;
  std::vector<int> open_fds;
  // Each record sits behind a pointer so that its address survives growth of the vector; workers
  // hold references to the strings.
  std::vector<std::unique_ptr<std::string>> records;
  size_t finished = 0;

  // Runs one connection from handshake to end on its worker thread. A failed handshake skips the
  // dialogue but still counts as finished, so a test that waits for a refused certificate is woken
  // too.
  void serve(int fd, std::string& record) {
    timeval tv{};
    // Whole seconds: 10,000 ms gives 10. A limit under 1000 ms would give 0, which the socket
    // options take as no time-out at all.
    tv.tv_sec = static_cast<time_t>(kPeerReadLimit.count() / 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    SSL* ssl = nullptr;
    bool ready = true;
    if (ctx != nullptr) {
      ssl = SSL_new(ctx);
      SSL_set_fd(ssl, fd);
      ready = SSL_accept(ssl) == 1;
      ERR_clear_error();
    }
    if (ready) {
      SocketPeer peer(fd, ssl, record, mu);
      try {
        dialogue(peer);
      } catch (...) {
        // A dialogue that throws simply ends the connection; the test sees the transcript.
      }
    }
    ::shutdown(fd, SHUT_RDWR);
    // SSL_set_fd leaves the descriptor with the caller, so this frees the TLS state without
    // closing the socket.
    if (ssl != nullptr) SSL_free(ssl);
    std::lock_guard lock(mu);
    ++finished;
    changed.notify_all();
  }

  void accept_loop() {
    for (;;) {
      // The poll has no time-out; a byte in the wake pipe is what gets the thread out when the
      // server is destroyed.
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      // Checked before the listener, so no connection is accepted once shutdown has begun.
      if (fds[1].revents != 0) return;
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Descriptor, record and worker are added under one lock, so the three lists stay in step.
      std::lock_guard lock(mu);
      open_fds.push_back(fd);
      records.push_back(std::make_unique<std::string>());
      std::string& record = *records.back();
      workers.emplace_back([this, fd, &record] { serve(fd, record); });
    }
  }
};

FakeMailServer::FakeMailServer(Dialogue dialogue, Tls tls, std::string certificate_names)
    : impl_(std::make_unique<Impl>()) {
  ::signal(SIGPIPE, SIG_IGN);  // a client that went away must not end the test program
  Impl& m = *impl_;
  m.dialogue = std::move(dialogue);
  m.tls = tls;
  if (tls == Tls::kOn) {
    const TestCertificate certificate = TestCertificate::make(certificate_names);
    m.ca_file = (m.dir.root() / "mail-ca.pem").string();
    certificate.write_cert(m.ca_file);
    m.ctx = SSL_CTX_new(TLS_server_method());
    if (m.ctx == nullptr || SSL_CTX_use_certificate(m.ctx, certificate.cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(m.ctx, certificate.key.get()) != 1) {
      throw std::runtime_error("fake mail server: TLS setup failed");
    }
  }
  if (::pipe(m.wake) != 0) throw std::runtime_error("pipe failed");
  m.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (m.listen_fd < 0 || ::bind(m.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(m.listen_fd, 16) != 0) {
    throw std::runtime_error("fake mail server: bind failed");
  }
  // The port in addr was zero, which lets the kernel choose a free one; the bound address is read
  // back to learn it.
  socklen_t len = sizeof addr;
  ::getsockname(m.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  m.port = ntohs(addr.sin_port);
  // Started last, because the thread reads ctx, listen_fd and wake without a lock and they must
  // not change after this.
  m.acceptor = std::thread([&m] { m.accept_loop(); });
}

// The order matters: stop the acceptor first so that the lists can no longer grow, then unblock
// and join the workers, and close descriptors only when no thread uses them.
FakeMailServer::~FakeMailServer() {
  Impl& m = *impl_;
  char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(m.wake[1], &byte, 1);
  m.acceptor.join();
  // The threads are moved out and joined without the lock, since serve() takes it at its end and
  // would deadlock against a join that held it.
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(m.mu);
    // Wakes workers blocked in a read or write at once, instead of after their time-out.
    for (int fd : m.open_fds) ::shutdown(fd, SHUT_RDWR);
    workers.swap(m.workers);
  }
  for (std::thread& t : workers) t.join();
  for (int fd : m.open_fds) ::close(fd);
  ::close(m.listen_fd);
  ::close(m.wake[0]);
  ::close(m.wake[1]);
  if (m.ctx != nullptr) SSL_CTX_free(m.ctx);
}

int FakeMailServer::port() const { return impl_->port; }
std::string FakeMailServer::ca_file() const { return impl_->ca_file; }

// Counts accepted connections, including those whose TLS handshake failed.
size_t FakeMailServer::connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->records.size();
}

std::vector<std::string> FakeMailServer::received() const {
  std::lock_guard lock(impl_->mu);
  std::vector<std::string> out;
  for (const auto& record : impl_->records) out.push_back(*record);
  return out;
}

// Returns at once when the count is already reached; false means the limit passed first.
bool FakeMailServer::wait_for_finished(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->finished >= count; });
}

}  // namespace tolva::testing
