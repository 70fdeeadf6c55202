// Dovecot as a child of the test: its configuration, its start and stop, and LMTP delivery.
#include "support/dovecot_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/process.h"
#include "support/temp_workspace.h"
#include "support/test_certificate.h"

namespace tolva::testing {
namespace {

using namespace std::chrono_literals;

// Runs a private Dovecot in a temporary folder and feeds it mail over LMTP. The constructor
// prepares folders, certificate, user file and configuration, starts the program and polls its
// ports until both the IMAP and the LMTP side accept a connection or the start limit passes.
// Delivery then opens a fresh LMTP connection for each message, while rebuild_inbox() works
// directly on the mail folder. Everything refers to paths under the one workspace root, so the
// layout used in the configuration and in the methods must stay the same.
constexpr auto kStartLimit = 15s;

std::optional<std::filesystem::path> dovecot_program() {
  for (const char* candidate : {"/usr/sbin/dovecot", "/usr/local/sbin/dovecot"}) {
    if (::access(candidate, X_OK) == 0) return std::filesystem::path(candidate);
  }
  return std::nullopt;
}

// Returns a connected descriptor that the caller must close, or -1 with nothing left open.
// Close-on-exec keeps it out of child processes.
int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// A minimal blocking line client for the LMTP delivery.
class LineClient {
 public:
  explicit LineClient(int port) : fd_(connect_loopback(port)) {
    if (fd_ < 0) throw std::runtime_error("LMTP: cannot connect");
    // After ten silent seconds recv() fails and read_line() throws, so a stuck server cannot hang
    // the test.
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~LineClient() { ::close(fd_); }

  void send(const std::string& bytes) {
    // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that would
    // end the test process. A short send counts as a failure too.
    if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("LMTP: send failed");
    }
  }
  // One reply (all its lines); throws unless its code starts with `expected`.
  std::string expect(char expected) {
    std::string reply;
    for (;;) {
      std::string line = read_line();
      reply += line;
      // A dash after the three-digit code means more lines follow: "250-PIPELINING" continues the
      // reply, "250 OK" ends it.
      if (line.size() < 4 || line[3] != '-') break;
    }
    if (reply.empty() || reply[0] != expected) throw std::runtime_error("LMTP: unexpected reply " + reply);
    return reply;
  }

 private:
  std::string read_line() {
    std::string line;
    char c = 0;
    // Reading one byte at a time never takes bytes past the newline, so no buffer has to be
    // carried over to the next reply.
    while (::recv(fd_, &c, 1, 0) == 1) {
      line.push_back(c);
      if (c == '\n') return line;
    }
    throw std::runtime_error("LMTP: connection ended: " + line);
  }
  int fd_;
};

// Prepares a message for DATA: line ends become CRLF, a leading dot is doubled so it cannot end
// the data early, and the closing dot line is added. For example ".a\nb" becomes
// "..a\r\nb\r\n.\r\n".
std::string dot_stuffed(const std::string& message) {
  std::string out;
  std::istringstream in(message);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '.') out.push_back('.');
    out += line + "\r\n";
  }
  return out + ".\r\n";
}

// Every folder from `dir` up to the root must let other users pass, since the mail processes
// do not run as the test's user.
void require_reachable(const std::filesystem::path& dir) {
  for (std::filesystem::path p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0) {
      throw std::runtime_error("Dovecot's folder is not reachable by its users: " + p.string() + " lacks o+x");
    }
    // The parent of "/" is "/" itself, so the climb would never end without this check.
    if (p == p.parent_path()) break;
  }
}

}  // namespace

bool dovecot_available() { return dovecot_program().has_value(); }

int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("no free port");
  }
  // The address was bound with port 0, which makes the kernel choose a free port; getsockname()
  // reads back which one.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// The child is declared last and so destroyed first, before the workspace that holds its
// configuration, log and mail.
struct DovecotServer::Impl {
  TempWorkspace dir;
  int imaps_port = 0;
  int imap_port = 0;
  int lmtp_port = 0;
  std::string ca_file;
  std::optional<proc::Child> child;
};

DovecotServer::DovecotServer(const std::vector<MailUser>& users, bool plain_imap) : impl_(std::make_unique<Impl>()) {
  const auto program = dovecot_program();
  if (!program) throw std::runtime_error("dovecot is not installed (scripts/install-deps)");
  Impl& m = *impl_;
  const std::filesystem::path root = m.dir.root();
  // Must come before the check, which starts at this very folder and demands the execute bit for
  // others.
  std::filesystem::permissions(root, std::filesystem::perms(0755));
  require_reachable(root);

  // Only root can switch to the separate mail user. Otherwise every Dovecot process has to run as
  // the test's own user.
  const bool as_root = ::geteuid() == 0;
  std::string mail_user = "mail";
  if (!as_root) {
    const passwd* self = ::getpwuid(::geteuid());
    if (self == nullptr) throw std::runtime_error("no passwd entry for the test's user");
    mail_user = self->pw_name;
  }
  // getpwnam() may overwrite the static record getpwuid() returned, which is why the name was
  // copied first. `owner` points to such a record too, so make no further passwd lookup before its
  // last use in the configuration.
  const passwd* owner = ::getpwnam(mail_user.c_str());
  if (owner == nullptr) throw std::runtime_error("no user " + mail_user);
  std::filesystem::create_directories(root / "base");
  std::filesystem::create_directories(root / "mail");
  if (as_root && ::chown((root / "mail").c_str(), owner->pw_uid, owner->pw_gid) != 0) {
    throw std::runtime_error("cannot hand the mail folder to " + mail_user);
  }

  const TestCertificate certificate = TestCertificate::make();
  m.ca_file = (root / "cert.pem").string();
  certificate.write_cert(m.ca_file);
  certificate.write_key(root / "key.pem");

  {
    std::ofstream passwd_file(root / "users");
    // The colon separates fields in a passwd-file, so a login must not contain one, nor may a
    // password; the trailing colons leave the remaining fields empty.
    for (const MailUser& user : users) passwd_file << user.login << ":{PLAIN}" << user.password << "::::::\n";
  }

  m.imaps_port = free_loopback_port();
  m.lmtp_port = free_loopback_port();
  // Without plain IMAP the port stays 0, and a listener with port 0 is switched off in Dovecot.
  if (plain_imap) m.imap_port = free_loopback_port();
  const std::string r = root.string();
  std::ostringstream conf;
  // The process id and port in instance_name keep servers of parallel tests apart. first_valid_uid
  // is lowered to the mail owner's uid, since Dovecot refuses logins for system accounts below its
  // default minimum.
  conf << "base_dir = " << r << "/base\n"
       << "state_dir = " << r << "/base/state\n"
       << "instance_name = tolva-test-" << ::getpid() << "-" << m.imaps_port << "\n"
       << "protocols = imap lmtp\n"
       << "listen = 127.0.0.1\n"
       << "log_path = " << r << "/dovecot.log\n"
       // Loopback connections count as secured, so plain IMAP may log in there.
       << "ssl = " << (plain_imap ? "yes" : "required") << "\n"
       << "ssl_cert = <" << r << "/cert.pem\n"
       << "ssl_key = <" << r << "/key.pem\n"
       << "auth_mechanisms = plain login\n"
       << "auth_failure_delay = 0\n"
       << "first_valid_uid = " << owner->pw_uid << "\n"
       << "mail_uid = " << mail_user << "\nmail_gid = " << owner->pw_gid << "\n"
       << "mail_location = maildir:" << r << "/mail/%u\n";
  if (!as_root) {
    conf << "default_login_user = " << mail_user << "\ndefault_internal_user = " << mail_user << "\n"
         << "default_internal_group = " << owner->pw_gid << "\n";
  }
  // The empty chroot settings matter when the test is not root, as entering a chroot needs
  // privilege.
  conf << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " << r << "/users\n}\n"
       << "userdb {\n  driver = static\n  args = uid=" << owner->pw_uid << " gid=" << owner->pw_gid
       << " home=" << r << "/mail/%u\n}\n"
       << "service imap-login {\n  chroot =\n  inet_listener imap {\n    address = 127.0.0.1\n    port = " << m.imap_port
       << "\n  }\n"
       << "  inet_listener imaps {\n    address = 127.0.0.1\n    port = " << m.imaps_port << "\n    ssl = yes\n  }\n}\n"
       << "service lmtp {\n  inet_listener lmtp {\n    address = 127.0.0.1\n    port = " << m.lmtp_port
       << "\n  }\n}\n"
       << "service anvil {\n  chroot =\n}\n";
  {
    std::ofstream out(root / "dovecot.conf");
    out << conf.str();
  }

  // -F keeps Dovecot in the foreground, so the spawned child is the master process itself and can
  // be watched and killed through its handle.
  proc::Command command(*program, {"-F", "-c", (root / "dovecot.conf").string()});
  command.stdin_mode = proc::Stdio::Null;
  command.stdout_mode = proc::Stdio::Null;
  command.stderr_mode = proc::Stdio::Null;
  auto child = proc::Child::spawn(command);
  if (!child) throw std::runtime_error("dovecot: " + child.error());
  m.child.emplace(std::move(*child));

  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  for (;;) {
    const int imap = connect_loopback(plain_imap ? m.imap_port : m.imaps_port);
    const int lmtp = connect_loopback(m.lmtp_port);
    if (imap >= 0) ::close(imap);
    if (lmtp >= 0) ::close(lmtp);
    if (imap >= 0 && lmtp >= 0) break;
    // try_wait() notices a Dovecot that has already exited, for instance over a bad configuration,
    // without waiting out the limit; the log goes into the exception because the workspace
    // disappears with it.
    if (m.child->try_wait() || std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("dovecot did not come up:\n" + log());
    }
    std::this_thread::sleep_for(50ms);
  }
}

DovecotServer::~DovecotServer() {
  if (impl_->child) impl_->child->kill();  // SIGTERM to its group, then waits and reaps
}

int DovecotServer::imaps_port() const { return impl_->imaps_port; }
int DovecotServer::imap_port() const { return impl_->imap_port; }
int DovecotServer::lmtp_port() const { return impl_->lmtp_port; }
std::string DovecotServer::ca_file() const { return impl_->ca_file; }

void DovecotServer::deliver(const std::string& to, const std::string& message) const {
  LineClient lmtp(impl_->lmtp_port);
  // The server speaks first, so its greeting is read before anything is sent.
  lmtp.expect('2');
  lmtp.send("LHLO tolva-test\r\n");
  lmtp.expect('2');
  lmtp.send("MAIL FROM:<sender@tolva.test>\r\n");
  lmtp.expect('2');
  lmtp.send("RCPT TO:<" + to + ">\r\n");
  lmtp.expect('2');
  lmtp.send("DATA\r\n");
  lmtp.expect('3');
  lmtp.send(dot_stuffed(message));
  // LMTP answers the data once per accepted recipient. There is one RCPT here, so one reply; more
  // recipients would need as many reads.
  lmtp.expect('2');
  lmtp.send("QUIT\r\n");
}

void DovecotServer::rebuild_inbox(const std::string& user) const {
  const std::filesystem::path mailbox = impl_->dir.root() / "mail" / user;
  for (const auto& entry : std::filesystem::directory_iterator(mailbox)) {
    // Dovecot keeps the last UIDVALIDITY in these files. Leaving them lets the recreated mailbox
    // get a new value, so clients see that their old UIDs no longer apply.
    if (entry.path().filename().string().starts_with("dovecot-uidvalidity")) continue;
    std::filesystem::remove_all(entry.path());
  }
}

std::string DovecotServer::log() const {
  std::ifstream in(impl_->dir.root() / "dovecot.log");
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace tolva::testing
