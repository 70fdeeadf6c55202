// Shared pieces of the mail tests: a data root with one persona "ava" and its key store in
// the root (test-file backend), the account saved through the real save path, and the short
// time limits the scripted servers are reached with.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "mail/account.h"
#include "mail/transport.h"
#include "support/fake_mail_server.h"
#include "support/temp_workspace.h"

namespace tolva::mail::testing {

namespace fs = std::filesystem;

// The error text of a result, or "<ok>", so a failed comparison prints both texts.
template <class R>
std::string error_of(const R& result) {
  return result ? std::string("<ok>") : result.error();
}

// Connection settings for loopback servers: short limits, and the test CA when one is given.
inline TransportSettings quick(std::string ca_file = {}) {
  TransportSettings settings;
  settings.ca_file = std::move(ca_file);
  settings.connect_timeout = std::chrono::milliseconds(3000);
  settings.io_timeout = std::chrono::milliseconds(5000);
  return settings;
}

class MailPersona : public ::testing::Test {
 protected:
  MailPersona() : persona_(ws_.path("personas/ava")) { fs::create_directories(persona_); }

  const fs::path& root() const { return ws_.root(); }
  const fs::path& persona() const { return persona_; }
  static constexpr const char* kPersonaId = "ava";

  // Saves an account on loopback; fails the test when the save fails.
  void save_account(const std::string& host, uint16_t port, bool tls, const std::string& email,
                    const std::optional<std::string>& password) {
    MailAccountConfig config;
    config.email = email;
    config.imap_host = host;
    config.imap_port = port;
    config.smtp_host = host;
    config.smtp_port = port;
    config.tls = tls;
    auto saved = save_mail_account(root(), persona_, kPersonaId, config, password);
    ASSERT_TRUE(saved) << saved.error();
  }
  // The account of "ava@example.org" on a scripted server: plain, on the server's loopback port.
  void account_for(const tolva::testing::FakeMailServer& server, const std::string& password) {
    save_account("127.0.0.1", static_cast<uint16_t>(server.port()), false, "ava@example.org", password);
  }

  tolva::testing::TempWorkspace ws_;
  tolva::testing::ScopedEnv keystore_{"TOLVA_KEYSTORE", "test-file"};
  fs::path persona_;
};

}  // namespace tolva::mail::testing
