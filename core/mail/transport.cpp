// Mail connections over TCP and OpenSSL, and the reading of protocol lines.
#include "mail/transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

#include "common/files.h"
#include "common/unicode.h"
#include "mail/account.h"
#include "mail/builtin_roots.h"

namespace tolva::mail {

namespace {

constexpr size_t kReadChunk = 16 * 1024;

std::string timed_out_text() { return errno_text(ETIMEDOUT); }

// The texts OpenSSL queued for this thread, oldest first, joined; the queue is emptied.
std::string openssl_errors(std::string_view fallback) {
  std::string text;
  while (unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text.empty() ? std::string(fallback) : text;
}

// SIGPIPE held back for this thread while OpenSSL writes to a socket the peer has closed, so the
// write fails with EPIPE instead of ending the process; a SIGPIPE raised meanwhile is consumed.
class SigpipeHold {
 public:
  SigpipeHold() {
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_set_);
  }
  ~SigpipeHold() {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_set_, nullptr, &zero) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &old_set_, nullptr);
  }
  SigpipeHold(const SigpipeHold&) = delete;
  SigpipeHold& operator=(const SigpipeHold&) = delete;

 private:
  sigset_t pipe_set_{};
  sigset_t old_set_{};
};

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;

// The built-in roots as the context's trust store; the number of anchors added, or the error.
Result<int> add_builtin_roots(SSL_CTX* ctx) {
  const std::string pem = builtin_roots_pem();
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return fail(openssl_errors("BIO_new_mem_buf failed"));
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  ERR_clear_error();  // the end of the text reads as a "no start line" error
  if (added == 0) return fail("no built-in root certificates");
  return added;
}

// TLS 1.2 and 1.3, the library's default suites and groups, peer verification against the
// built-in roots or the configured CA file, no client certificate.
Result<SslCtxPtr> client_context(const TransportSettings& settings) {
  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return fail("TLS версии: " + openssl_errors("SSL_CTX_new failed"));
  if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION) != 1) {
    return fail("TLS версии: " + openssl_errors("protocol versions refused"));
  }
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  // A server that closes without a closure alert ends the stream like a plain socket does.
  SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  if (!settings.ca_file.empty()) {
    if (SSL_CTX_load_verify_locations(ctx.get(), settings.ca_file.c_str(), nullptr) != 1) {
      return fail("TLS версии: " + openssl_errors("cannot load " + settings.ca_file));
    }
  } else if (auto roots = add_builtin_roots(ctx.get()); !roots) {
    return fail("TLS версии: " + roots.error());
  }
  return ctx;
}

bool is_ip_address(const std::string& host) {
  in6_addr v6{};
  in_addr v4{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// A host name as the certificate check and the name indication take it: dot-separated labels of
// letters, digits, "-" and "_", none empty or longer than 63, 253 characters at most.
Status check_dns_name(std::string_view name) {
  std::string_view rest = name;
  if (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
  if (rest.empty() || rest.size() > 253) return fail("invalid DNS name");
  size_t label = 0;
  for (char c : rest) {
    if (c == '.') {
      if (label == 0) return fail("invalid DNS name");
      label = 0;
      continue;
    }
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '_';
    if (!allowed || ++label > 63) return fail("invalid DNS name");
  }
  return label == 0 ? fail("invalid DNS name") : ok();
}

// The description of a failed TLS call: the certificate check's reason when it failed.
std::string tls_failure(SSL* ssl, int result) {
  const int kind = SSL_get_error(ssl, result);
  if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) {
    ERR_clear_error();
    return timed_out_text();
  }
  if (kind == SSL_ERROR_SYSCALL) {
    const int err = errno;
    std::string queued = openssl_errors("");
    if (!queued.empty()) return queued;
    return err != 0 ? errno_text(err) : "unexpected end of stream during TLS";
  }
  if (kind == SSL_ERROR_ZERO_RETURN) return "TLS connection closed";
  const long verify = SSL_get_verify_result(ssl);
  std::string queued = openssl_errors("TLS failure");
  if (verify != X509_V_OK) {
    return "certificate verify failed: " + std::string(X509_verify_cert_error_string(verify));
  }
  return queued;
}

std::string address_text(std::string_view host, uint16_t port) {
  return std::string(uni::trim(host)) + ":" + std::to_string(port);
}

// Connects to one address within the limit; the socket, or the system's description.
Result<UniqueFd> connect_one(const SocketAddress& address, std::chrono::milliseconds limit) {
  UniqueFd fd(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return fail(errno_text(errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
    if (errno != EINPROGRESS) return fail(errno_text(errno));
    pollfd pfd{fd.get(), POLLOUT, 0};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return fail(timed_out_text());
      const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
      if (ready > 0) break;
      if (ready == 0) return fail(timed_out_text());
      if (errno != EINTR) return fail(errno_text(errno));
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return fail(errno_text(errno));
    if (err != 0) return fail(errno_text(err));
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

void set_io_timeouts(int fd, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);  // failures leave the default
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

Result<std::vector<SocketAddress>> system_resolve(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) return fail(rc == EAI_SYSTEM ? errno_text(errno) : std::string(gai_strerror(rc)));
  std::vector<SocketAddress> out;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress address;
    std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
    address.length = a->ai_addrlen;
    out.push_back(address);
  }
  ::freeaddrinfo(found);
  return out;
}

// Shuts the socket down in both directions: a read or write blocked on it returns at once. The
// descriptor stays open (and cannot be reused meanwhile) until the transport is dropped.
struct ShutDown {
  int fd;
  void operator()() const noexcept { ::shutdown(fd, SHUT_RDWR); }
};

struct MailTransport::Impl {
  UniqueFd fd;
  SslCtxPtr ctx;
  SslPtr ssl;
  std::string pending;  // bytes read ahead of the caller
  size_t pending_at = 0;
  std::stop_token stop;
  std::optional<std::stop_callback<ShutDown>> on_stop;  // last: gone before the socket closes

  // Registered once the socket is connected; shuts it down at once when the stop is asked already.
  void watch_stop(const std::stop_token& token) {
    stop = token;
    on_stop.emplace(token, ShutDown{fd.get()});
  }
  // A failure or an end of the stream that the stop caused is reported as the stop.
  bool cancelled() const { return stop.stop_requested(); }

  // Makes sure unread bytes are buffered; false at the end of the stream.
  Result<bool> fill() {
    if (pending_at < pending.size()) return true;
    pending.resize(kReadChunk);
    pending_at = 0;
    if (cancelled()) return fail(std::string(kCancelled));
    errno = 0;
    auto got = read_raw(pending.data(), pending.size());
    pending.resize(got ? *got : 0);
    if (cancelled()) return fail(std::string(kCancelled));
    if (!got) return fail(got.error());
    return *got > 0;
  }

  // One read from the socket or the TLS connection.
  Result<size_t> read_raw(char* buffer, size_t size) {
    if (ssl) {
      SigpipeHold hold;
      size_t got = 0;
      const int rc = SSL_read_ex(ssl.get(), buffer, size, &got);
      if (rc == 1) return got;
      const int kind = SSL_get_error(ssl.get(), rc);
      if (kind == SSL_ERROR_ZERO_RETURN) return size_t{0};
      return fail(tls_failure(ssl.get(), rc));
    }
    for (;;) {
      const ssize_t n = ::recv(fd.get(), buffer, size, 0);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EAGAIN || errno == EWOULDBLOCK) return fail(timed_out_text());
      return fail(errno_text(errno));
    }
  }
};

MailTransport::MailTransport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MailTransport::MailTransport(MailTransport&&) noexcept = default;
MailTransport& MailTransport::operator=(MailTransport&&) noexcept = default;
MailTransport::~MailTransport() = default;  // no closure alert: the socket is simply closed

bool MailTransport::is_tls() const { return impl_->ssl != nullptr; }

Result<MailTransport> MailTransport::connect(std::string_view host, uint16_t port, bool tls,
                                             const TransportSettings& settings) {
  TOLVA_TRY(validate_transport_security(host, tls));
  const std::string name(uni::trim(host));
  const std::string address = address_text(host, port);

  auto resolved = settings.resolver ? settings.resolver(name, port) : system_resolve(name, port);
  if (!resolved) return fail("разрешение адреса " + address + ": " + resolved.error());
  if (resolved->empty()) return fail("адрес " + address + " не найден");

  auto impl = std::make_unique<Impl>();
  std::string last_failure;
  for (const SocketAddress& candidate : *resolved) {
    auto connected = connect_one(candidate, settings.connect_timeout);
    if (connected) {
      impl->fd = std::move(*connected);
      break;
    }
    last_failure = connected.error();
  }
  if (!impl->fd.valid()) return fail("соединение с " + address + ": " + last_failure);
  set_io_timeouts(impl->fd.get(), settings.io_timeout);
  impl->watch_stop(settings.stop);
  if (!tls) return MailTransport(std::move(impl));

  TOLVA_TRY_ASSIGN(impl->ctx, client_context(settings));
  const bool by_address = is_ip_address(name);
  if (!by_address) {
    if (auto valid = check_dns_name(name); !valid) return fail("TLS имя хоста " + std::string(host) + ": " + valid.error());
  }
  impl->ssl.reset(SSL_new(impl->ctx.get()));
  if (!impl->ssl || SSL_set_fd(impl->ssl.get(), impl->fd.get()) != 1) {
    return fail("TLS клиент " + std::string(host) + ": " + openssl_errors("SSL_new failed"));
  }
  X509_VERIFY_PARAM* param = SSL_get0_param(impl->ssl.get());
  const bool named = by_address ? X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) == 1
                                : SSL_set1_host(impl->ssl.get(), name.c_str()) == 1 &&
                                      SSL_set_tlsext_host_name(impl->ssl.get(), name.c_str()) == 1;
  if (!named) return fail("TLS клиент " + std::string(host) + ": " + openssl_errors("server name refused"));

  SigpipeHold hold;
  errno = 0;
  const int rc = SSL_connect(impl->ssl.get());
  if (rc != 1) {
    const std::string failure = impl->cancelled() ? std::string(kCancelled) : tls_failure(impl->ssl.get(), rc);
    return fail("чтение почтового потока: " + failure);
  }
  return MailTransport(std::move(impl));
}

Result<size_t> MailTransport::read_some(char* buffer, size_t size) {
  if (size == 0) return size_t{0};
  TOLVA_TRY_ASSIGN(const bool more, impl_->fill());
  if (!more) return size_t{0};
  Impl& io = *impl_;
  const size_t n = std::min(size, io.pending.size() - io.pending_at);
  std::memcpy(buffer, io.pending.data() + io.pending_at, n);
  io.pending_at += n;
  return n;
}

Result<bool> MailTransport::read_through_lf(std::string& line, size_t limit) {
  Impl& io = *impl_;
  while (line.size() < limit) {
    TOLVA_TRY_ASSIGN(const bool more, io.fill());
    if (!more) return false;
    const char* start = io.pending.data() + io.pending_at;
    const size_t available = std::min(io.pending.size() - io.pending_at, limit - line.size());
    const void* lf = std::memchr(start, '\n', available);
    const size_t take = lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - start) + 1 : available;
    line.append(start, take);
    io.pending_at += take;
    if (lf != nullptr) break;
  }
  return true;
}

Status MailTransport::read_exact(std::string& out, size_t size) {
  char chunk[kReadChunk];
  size_t left = size;
  while (left > 0) {
    TOLVA_TRY_ASSIGN(const size_t got, read_some(chunk, std::min(left, sizeof chunk)));
    if (got == 0) return fail("failed to fill whole buffer");
    out.append(chunk, got);
    left -= got;
  }
  return ok();
}

Status MailTransport::write_all(std::string_view bytes) {
  Impl& io = *impl_;
  while (!bytes.empty()) {
    if (io.cancelled()) return fail(std::string(kCancelled));
    size_t written = 0;
    if (io.ssl) {
      SigpipeHold hold;
      errno = 0;
      const int rc = SSL_write_ex(io.ssl.get(), bytes.data(), bytes.size(), &written);
      if (rc != 1) return fail(io.cancelled() ? std::string(kCancelled) : tls_failure(io.ssl.get(), rc));
    } else {
      const ssize_t n = ::send(io.fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (io.cancelled()) return fail(std::string(kCancelled));
        return fail(errno == EAGAIN || errno == EWOULDBLOCK ? timed_out_text() : errno_text(errno));
      }
      written = static_cast<size_t>(n);
    }
    if (written == 0) return fail("failed to write whole buffer");
    bytes.remove_prefix(written);
  }
  return ok();
}

Status MailTransport::flush() { return ok(); }

Result<std::string> read_line_raw(MailTransport& transport) {
  // The transport keeps what it read past this line, so the next read (a literal's data, the
  // next line) starts right after the line's last byte.
  std::string line;
  auto more = transport.read_through_lf(line, kLineLimit);
  if (!more) return fail("чтение почтового потока: " + more.error());
  if (!*more && line.empty()) return fail("почтовый сервер закрыл соединение");
  return utf8::decode_lossy(line);
}

}  // namespace tolva::mail
