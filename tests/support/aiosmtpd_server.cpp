// The aiosmtpd child: its certificate, its start, its saved messages and its stop.
#include "support/aiosmtpd_server.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/process.h"
#include "support/dovecot_server.h"
#include "support/paths.h"
#include "support/temp_workspace.h"
#include "support/test_certificate.h"

namespace tolva::testing {
namespace {

// Runs a Python SMTP script as a child process and reads back the files it saves. The constructor
// picks a port, writes a certificate when TLS is on, spawns the script and blocks until it prints
// a READY line. After that the only link to the script is the "saved" folder, which the accessors
// list afresh on every call, so a result covers what has been written by then. The destructor
// closes the child's input and waits for it within a time limit.
constexpr const char* kPython = "/usr/bin/python3";

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

bool aiosmtpd_available() {
  if (::access(kPython, X_OK) != 0) return false;
  // Importing in a real interpreter tests the module for exactly the Python the server will use; a
  // failed import gives a non-zero exit, so it reads as false, as does a run that fails or times
  // out.
  proc::Command check(kPython, {"-c", "import aiosmtpd"});
  check.stdout_mode = proc::Stdio::Null;
  check.stderr_mode = proc::Stdio::Null;
  check.total_timeout = std::chrono::milliseconds(20'000);
  auto ran = proc::run(check);
  return ran && ran->status.success();
}

// Members are destroyed in reverse order, so the child handle goes before the workspace the script
// writes into. Keep `dir` above `child`.
struct AiosmtpdServer::Impl {
  TempWorkspace dir;
  int port = 0;
  std::string ca_file;
  std::optional<proc::Child> child;

  std::vector<std::filesystem::path> saved(const char* extension) const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.root() / "saved")) {
      if (entry.path().extension() == extension) files.push_back(entry.path());
    }
    // Directory iteration has no fixed order. Sorting by path makes the file names decide it, and
    // lets the .eml and .rcpt lists line up by index when the names match.
    std::sort(files.begin(), files.end());
    return files;
  }
};

AiosmtpdServer::AiosmtpdServer(Tls tls, const std::string& login, const std::string& password,
                               std::optional<int> lmtp_port)
    : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  std::filesystem::create_directories(m.dir.root() / "saved");
  m.port = free_loopback_port();
  proc::Command command(kPython, {(source_dir() / "tests" / "support" / "smtp_server.py").string(), "--port",
                                  std::to_string(m.port), "--user", login + ":" + password, "--save-dir",
                                  (m.dir.root() / "saved").string()});
  if (tls == Tls::kOn) {
    const TestCertificate certificate = TestCertificate::make();
    m.ca_file = (m.dir.root() / "cert.pem").string();
    certificate.write_cert(m.ca_file);
    certificate.write_key(m.dir.root() / "key.pem");
    command.arg("--cert").arg(m.ca_file).arg("--key").arg((m.dir.root() / "key.pem").string());
  }
  if (lmtp_port) command.arg("--lmtp-port").arg(std::to_string(*lmtp_port));
  command.stderr_mode = proc::Stdio::Null;  // aiosmtpd's warnings about AUTH on plain TCP
  command.idle_timeout = std::chrono::milliseconds(20'000);
  auto child = proc::Child::spawn(command);
  if (!child) throw std::runtime_error("aiosmtpd: " + child.error());
  m.child.emplace(std::move(*child));
  std::string line;
  auto read = m.child->read_line(line);
  // A throw here skips ~AiosmtpdServer, because construction has not finished; the child is then
  // left to the destructor of proc::Child.
  if (!read || *read != proc::ReadEnd::Line || !line.starts_with("READY ")) {
    throw std::runtime_error("aiosmtpd did not come up: " + line);
  }
  // The 20 second idle limit is meant for the start alone; a running server may stay silent for as
  // long as a test needs.
  m.child->set_limits(std::nullopt, std::nullopt);
}

AiosmtpdServer::~AiosmtpdServer() {
  if (!impl_->child) return;
  impl_->child->close_stdin();  // the script stops when its input ends
  impl_->child->set_limits(std::nullopt, std::chrono::steady_clock::now() + std::chrono::seconds(10));
  (void)impl_->child->wait();
}

int AiosmtpdServer::port() const { return impl_->port; }
std::string AiosmtpdServer::ca_file() const { return impl_->ca_file; }

std::vector<std::filesystem::path> AiosmtpdServer::message_files() const { return impl_->saved(".eml"); }

std::vector<std::string> AiosmtpdServer::messages() const {
  std::vector<std::string> out;
  for (const auto& file : message_files()) out.push_back(slurp(file));
  return out;
}

std::vector<std::vector<std::string>> AiosmtpdServer::recipients() const {
  std::vector<std::vector<std::string>> out;
  // One list per .rcpt file, one recipient per line; an empty file still adds an empty list, which
  // keeps the indexes in step with messages().
  for (const auto& file : impl_->saved(".rcpt")) {
    std::vector<std::string> list;
    std::istringstream in(slurp(file));
    for (std::string line; std::getline(in, line);) list.push_back(line);
    out.push_back(std::move(list));
  }
  return out;
}

}  // namespace tolva::testing
