// The persona's one mail account: its settings in "shell-home/mail-account.json", its
// application password in the key store under "<persona id>/mail-password" (never in the file),
// the preset servers of known mail services, the rule that keeps plain connections on loopback,
// and the status record the window, the start-up state and the tool server show. Nothing is
// cached: every call reads the file and the key store again. Blocking; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/json_record.h"
#include "common/result.h"

namespace tolva::mail {

namespace fs = std::filesystem;

struct MailAccountConfig {
  std::string email;
  std::string display_name;
  std::string imap_host;
  uint16_t imap_port = 0;
  std::string smtp_host;
  uint16_t smtp_port = 0;
  bool tls = true;

  bool operator==(const MailAccountConfig&) const = default;
};

struct MailStatusInfo {
  bool configured = false;
  std::optional<std::string> email;
  std::optional<std::string> display_name;
  std::optional<std::string> imap_host;
  std::optional<uint16_t> imap_port;
  std::optional<std::string> smtp_host;
  std::optional<uint16_t> smtp_port;
  bool has_password = false;
  uint64_t pending_drafts = 0;
};

struct HostPreset {
  std::string imap_host;  // empty for a domain outside the preset table
  std::string smtp_host;
  uint16_t imap_port = 993;
  uint16_t smtp_port = 465;
};

// The account record as files and the window's form spell it: snake_case keys or their
// camelCase forms, a key given twice (in either form) refused, `display_name` empty and `tls`
// on when absent, or an array of six or seven values in field order.
const jsonio::Record<MailAccountConfig>& account_reader();

// The file form: the seven fields of the description under their snake_case keys, in field order.
nlohmann::ordered_json account_json(const MailAccountConfig& config);
// Every key always present, absent values as null.
nlohmann::ordered_json status_json(const MailStatusInfo& status);

// "<persona>/shell-home/mail-account.json".
fs::path account_config_path(const fs::path& persona_dir);

// The key store account of the persona's mail password: "{persona}/mail-password".
std::string password_account(std::string_view persona_id);

// None when the file is not a regular file; "чтение настроек почты: {e}" or
// "формат настроек почты: {e}" when it cannot be read or parsed.
Result<std::optional<MailAccountConfig>> load_mail_account(const fs::path& persona_dir);

// Cleans and completes the settings, refuses a bad address or an unencrypted remote server,
// writes the file (0600 in a 0700 folder) and stores a non-blank password, trimmed. A failed
// save leaves the old file; a blank or absent password keeps the stored one. A save with a
// password cut short may leave the account without one, never with the previous password.
Result<MailStatusInfo> save_mail_account(const fs::path& data_root, const fs::path& persona_dir,
                                         std::string_view persona_id, MailAccountConfig config,
                                         const std::optional<std::string>& password);

struct MailCredentials {
  MailAccountConfig config;
  std::string password;

  MailCredentials(MailAccountConfig c, std::string p) : config(std::move(c)), password(std::move(p)) {}
  MailCredentials(MailCredentials&&) = default;
  MailCredentials& operator=(MailCredentials&&) = default;
  ~MailCredentials();  // wipes the password
};

// The text with each wire form of the account's password (the password itself, its IMAP-quoted
// or Base64 form, the AUTH PLAIN blob) replaced by "[REDACTED]": a server may echo what it was
// sent in its refusal, and refusals are shown, handed to agents and kept in run reports.
std::string mask_password_forms(std::string_view text, std::initializer_list<std::string_view> forms);

// What every server dialogue loads first: the settings and the password.
Result<MailCredentials> load_credentials(const fs::path& data_root, const fs::path& persona_dir,
                                         std::string_view persona_id);

Result<MailStatusInfo> mail_status(const fs::path& data_root, const fs::path& persona_dir,
                                   std::string_view persona_id);

HostPreset preset_hosts_for_email(std::string_view email);

// Refuses an empty host ("адрес почтового сервера не задан"), and without TLS any host but
// exactly "localhost" (any letter case), "127.0.0.1" and "::1".
Status validate_transport_security(std::string_view host, bool tls);

}  // namespace tolva::mail
