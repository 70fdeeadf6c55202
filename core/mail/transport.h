// The one connection of a mail dialogue: TCP to the account's server, with TLS from the first
// byte (server name and certificate checked against the built-in roots) or, only to a loopback
// name, plain. A transport belongs to the one thread that runs its dialogue; it is never pooled
// or reused, and dropping it closes the socket. `read_line_raw` reads one protocol line.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/http_client.h"
#include "common/result.h"

namespace tolva::mail {

// A line is cut after this many bytes; the rest is read as the next line.
inline constexpr size_t kLineLimit = 262'145;

// One address to try, with its port.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// Turns a host and a port into the addresses to try, in order, or the resolver's error text.
using Resolver = std::function<Result<std::vector<SocketAddress>>(const std::string& host, uint16_t port)>;

// The system resolver (getaddrinfo, host and port apart, TCP only, no address-configuration
// filter), in its own order.
Result<std::vector<SocketAddress>> system_resolve(const std::string& host, uint16_t port);

// What a caller may change about a connection. The defaults are the program's; tests point
// `ca_file` at a throwaway certificate and replace the resolver.
struct TransportSettings {
  // A PEM file of trusted certificates used in place of the built-in roots.
  std::string ca_file;
  Resolver resolver;  // empty: system_resolve
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds io_timeout{20'000};  // each single read or write
  // A stop request (the program quitting) ends the dialogue at once: the socket is shut down and
  // the read or write under way, and every later one, fails with kCancelled. The single time-outs
  // above do not bound a whole dialogue, so a server that drips its bytes would otherwise hold
  // the quit for good.
  std::stop_token stop;
};

inline constexpr std::string_view kCancelled = http::kCancelledText;

class MailTransport {
 public:
  // Checks the transport rule, resolves, connects to each address in turn (the last failure is
  // reported) and, with TLS, completes the handshake. Errors: the texts of
  // validate_transport_security, "разрешение адреса {address}: {e}", "адрес {address} не
  // найден", "соединение с {address}: {e}", "TLS версии: {e}", "TLS имя хоста {host}: {e}",
  // "TLS клиент {host}: {e}", and "чтение почтового потока: {e}" for a failed handshake or
  // certificate; {address} is "{host}:{port}".
  static Result<MailTransport> connect(std::string_view host, uint16_t port, bool tls,
                                       const TransportSettings& settings = {});

  MailTransport(MailTransport&&) noexcept;
  MailTransport& operator=(MailTransport&&) noexcept;
  ~MailTransport();

  bool is_tls() const;

  // Up to `size` bytes; 0 at the end of the stream. The error is the description alone.
  Result<size_t> read_some(char* buffer, size_t size);
  // Bytes up to and including the next LF, or until `line` holds `limit` bytes, appended to
  // `line`; false when the stream ended first. The error is the description alone.
  Result<bool> read_through_lf(std::string& line, size_t limit);
  // Exactly `size` more bytes appended to `out`, read as they arrive ("failed to fill whole
  // buffer" when the stream ends first).
  Status read_exact(std::string& out, size_t size);
  // Every byte, repeating partial writes ("failed to write whole buffer" when none is taken).
  Status write_all(std::string_view bytes);
  // Writes are unbuffered; kept so that dialogues read as the protocol does.
  Status flush();

 private:
  struct Impl;
  explicit MailTransport(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// One line with its line ending, when it had one: up to LF, or kLineLimit bytes, or what came
// before the end of the stream. Invalid UTF-8 becomes U+FFFD. Errors: "чтение почтового потока:
// {e}", and "почтовый сервер закрыл соединение" when the stream ends before any byte.
Result<std::string> read_line_raw(MailTransport& transport);

}  // namespace tolva::mail
