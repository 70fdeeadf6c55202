// A real Dovecot on loopback for the mail tests: a standalone configuration in the test's own
// folder (passwd-file users, IMAPS only with `ssl = required`, LMTP on a second port, a
// throwaway certificate for localhost and 127.0.0.1), run as `dovecot -F -c …`, a child of the
// test, and stopped by its pid in the destructor; on request plain IMAP on loopback too. Run as root, the mail processes run as the
// `mail` user, so the folder above the mail store is opened to other users (0755).
//
// One object per test; nothing is shared. The constructor waits (bounded) until both ports
// answer and throws std::runtime_error when Dovecot is missing or does not come up.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tolva::testing {

struct MailUser {
  std::string login;     // also the mailbox address
  std::string password;  // stored in the PLAIN scheme
};

// True when the dovecot program is installed (tests skip themselves otherwise).
bool dovecot_available();

class DovecotServer {
 public:
  // With `plain_imap`, IMAP without TLS is served on a second loopback port as well (for
  // programs under test that cannot be handed the throwaway certificate).
  explicit DovecotServer(const std::vector<MailUser>& users, bool plain_imap = false);
  ~DovecotServer();
  DovecotServer(const DovecotServer&) = delete;
  DovecotServer& operator=(const DovecotServer&) = delete;

  int imaps_port() const;
  int imap_port() const;  // 0 without plain_imap
  int lmtp_port() const;
  // The certificate clients trust (the server's own, self-signed).
  std::string ca_file() const;
  // Delivers one raw message (CR LF lines) into the user's INBOX over LMTP.
  void deliver(const std::string& to, const std::string& message) const;
  // Empties the user's INBOX as a server does that rebuilds it: the next message delivered gets
  // the first UID again, under a new UIDVALIDITY (Dovecot keeps the last one it handed out).
  void rebuild_inbox(const std::string& user) const;
  // Dovecot's own log, for failure messages.
  std::string log() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A free TCP port on 127.0.0.1 (bound and released at once).
int free_loopback_port();

}  // namespace tolva::testing
