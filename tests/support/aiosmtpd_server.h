// aiosmtpd as the SMTP server of the mail tests (tests/support/smtp_server.py under
// /usr/bin/python3): SMTPS with a throwaway certificate for localhost and 127.0.0.1, or plain
// TCP, on a free loopback port, AUTH required for one user, every accepted message saved and,
// when an LMTP port is given, delivered into Dovecot. A child of the test, stopped (and waited
// for) by the destructor. The constructor waits, bounded, for "READY" and throws
// std::runtime_error when the server does not come up.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolva::testing {

// True when /usr/bin/python3 can import aiosmtpd (tests skip themselves otherwise).
bool aiosmtpd_available();

class AiosmtpdServer {
 public:
  enum class Tls { kOff, kOn };
  AiosmtpdServer(Tls tls, const std::string& login, const std::string& password,
                 std::optional<int> lmtp_port = std::nullopt);
  ~AiosmtpdServer();
  AiosmtpdServer(const AiosmtpdServer&) = delete;
  AiosmtpdServer& operator=(const AiosmtpdServer&) = delete;

  int port() const;
  std::string ca_file() const;  // empty without TLS
  // The raw messages accepted so far, in order, and each one's envelope recipients.
  std::vector<std::string> messages() const;
  std::vector<std::vector<std::string>> recipients() const;
  // The files of the saved messages, for a second reader.
  std::vector<std::filesystem::path> message_files() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolva::testing
