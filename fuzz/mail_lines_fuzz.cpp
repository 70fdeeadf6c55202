// The mail protocol readers on arbitrary server bytes, over a real loopback connection: a server
// that sends the bytes and closes, once answering an IMAP command (lines, cuts at the line
// limit, literals announced and read, the completion and the response caps), once read as SMTP
// replies until the stream ends.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "mail/imap.h"
#include "mail/smtp.h"
#include "mail/transport.h"

namespace {

using namespace std::chrono_literals;

// The run's listening socket on 127.0.0.1 and its port.
struct Listener {
  int fd = -1;
  uint16_t port = 0;
};

const Listener& listener() {
  static const Listener made = [] {
    Listener l;
    l.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (l.fd < 0 || ::bind(l.fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(l.fd, 4) != 0 ||
        ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::abort();
    }
    l.port = ntohs(address.sin_port);
    return l;
  }();
  return made;
}

// Accepts one client, sends it the bytes, ends its side and reads until the client goes.
void serve_once(std::string_view bytes) {
  const int client = ::accept4(listener().fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  while (!bytes.empty()) {
    const ssize_t sent = ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) break;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  ::shutdown(client, SHUT_WR);
  char sink[4096];
  while (::recv(client, sink, sizeof sink, 0) > 0) {
  }
  ::close(client);
}

template <class Dialogue>
void against(std::string_view bytes, Dialogue dialogue) {
  std::thread server(serve_once, bytes);
  tolva::mail::TransportSettings settings;
  settings.connect_timeout = 2s;
  settings.io_timeout = 2s;
  if (auto transport = tolva::mail::MailTransport::connect("127.0.0.1", listener().port, false, settings)) {
    dialogue(*transport);
  }
  server.join();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  against(bytes, [](tolva::mail::MailTransport& t) { (void)tolva::mail::imap_cmd(t, "A1", "NOOP"); });
  against(bytes, [](tolva::mail::MailTransport& t) {
    while (tolva::mail::read_smtp_reply(t)) {
    }
  });
  return 0;
}
