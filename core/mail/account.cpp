// The mail account file, the password in the key store, the presets and the status record.
#include "mail/account.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "common/crypto.h"
#include "common/files.h"
#include "common/json_write.h"
#include "common/unicode.h"
#include "harness/redaction.h"
#include "keystore/keystore.h"
#include "mail/drafts.h"
#include "mail/private_file.h"

namespace tolva::mail {

namespace {

// The names are views of string literals, so a row owns nothing. It holds no ports: those come
// from the defaults of HostPreset, 993 and 465, for every service here.
struct PresetService {
  std::array<std::string_view, 5> domains;  // unused places stay empty
  std::string_view imap_host;
  std::string_view smtp_host;
};

// Domains are compared whole with the lower-cased domain of the address, so entries must be lower
// case and a subdomain needs its own entry. Two rows already fill all five places; a sixth domain
// means widening the array.
constexpr PresetService kPresets[] = {
    {{"gmail.com", "googlemail.com"}, "imap.gmail.com", "smtp.gmail.com"},
    {{"mail.ru", "inbox.ru", "list.ru", "bk.ru", "internet.ru"}, "imap.mail.ru", "smtp.mail.ru"},
    {{"icloud.com", "me.com", "mac.com"}, "imap.mail.me.com", "smtp.mail.me.com"},
    {{"yandex.ru", "yandex.com", "ya.ru", "yandex.by", "yandex.kz"}, "imap.yandex.ru", "smtp.yandex.ru"},
};

// The stored password, or none; a key store error is kept for the callers that report it.
Result<std::optional<std::string>> stored_password(const fs::path& data_root, std::string_view persona_id) {
  // The result has two layers: an error when the key store could not be read, and an empty
  // optional when it holds no password.
  return keystore::read_full(data_root, password_account(persona_id));
}

Status write_account_file(const fs::path& persona_dir, const MailAccountConfig& config) {
  return write_private_file(account_config_path(persona_dir), jsonio::write_pretty(account_json(config)));
}

// The account file and a new password. The stored password is taken out before the file is
// replaced, so a save cut short never leaves the new servers with the old account's password
// (the next mail check would log in to them with it); it is put back when the file cannot be
// written, as the old file then stays too.
Status replace_account_and_password(const fs::path& data_root, const fs::path& persona_dir,
                                    std::string_view persona_id, const MailAccountConfig& config,
                                    std::string_view password) {
  const std::string account = password_account(persona_id);
  // A failed read counts as no previous password. It does not stop the save by itself, but then
  // there is nothing to put back.
  std::optional<std::string> previous = stored_password(data_root, persona_id).value_or(std::nullopt);
  // If the removal fails, the file is not touched.
  Status done = keystore::remove(data_root, account);
  if (done) {
    done = write_account_file(persona_dir, config);
    // The outcome of putting the password back is dropped on purpose, so the caller gets the error
    // of the file write, which is the cause.
    if (!done && previous) (void)keystore::save(data_root, account, *previous);
  }
  // Wiped before the early return below, so the failure path clears this copy too.
  if (previous) secure_wipe(*previous);
  TOLVA_TRY(done);
  // Comes last, once the new servers are in the file. Until it succeeds the account has settings
  // but no password, which mail_status reports as not configured.
  return keystore::save(data_root, account, password);
}

}  // namespace

// Reading, removing and saving all build the key here. For persona "p1" it is "p1/mail-password";
// another suffix would lose sight of passwords already stored.
std::string password_account(std::string_view persona_id) { return std::string(persona_id) + "/mail-password"; }

MailCredentials::~MailCredentials() { secure_wipe(password); }

const jsonio::Record<MailAccountConfig>& account_reader() {
  // Built once, on the first call, and kept for the life of the program, so the returned reference
  // stays valid. The order of the calls is the order of the array form: `tls` must stay last,
  // because it is the value a six-element array leaves out.
  static const auto reader = jsonio::Record<MailAccountConfig>("MailAccountConfig")
                                 .required("email", &MailAccountConfig::email)
                                 .defaulted({"display_name", "displayName"}, &MailAccountConfig::display_name)
                                 .required({"imap_host", "imapHost"}, &MailAccountConfig::imap_host)
                                 .required({"imap_port", "imapPort"}, &MailAccountConfig::imap_port)
                                 .required({"smtp_host", "smtpHost"}, &MailAccountConfig::smtp_host)
                                 .required({"smtp_port", "smtpPort"}, &MailAccountConfig::smtp_port)
                                 .defaulted("tls", &MailAccountConfig::tls)
                                 .array_form(6, 7);
  return reader;
}

// Writes through the same record that reads the file, so the two forms cannot drift apart.
nlohmann::ordered_json account_json(const MailAccountConfig& config) { return account_reader().write(config); }

nlohmann::ordered_json status_json(const MailStatusInfo& status) {
  // A field added to MailStatusInfo reaches the JSON only when it gets a row here.
  static const auto record = jsonio::Record<MailStatusInfo>("MailStatusInfo")
                                 .required("configured", &MailStatusInfo::configured)
                                 .required("email", &MailStatusInfo::email)
                                 .required("display_name", &MailStatusInfo::display_name)
                                 .required("imap_host", &MailStatusInfo::imap_host)
                                 .required("imap_port", &MailStatusInfo::imap_port)
                                 .required("smtp_host", &MailStatusInfo::smtp_host)
                                 .required("smtp_port", &MailStatusInfo::smtp_port)
                                 .required("has_password", &MailStatusInfo::has_password)
                                 .required("pending_drafts", &MailStatusInfo::pending_drafts);
  return record.write(status);
}

fs::path account_config_path(const fs::path& persona_dir) { return persona_dir / "shell-home" / "mail-account.json"; }

Result<std::optional<MailAccountConfig>> load_mail_account(const fs::path& persona_dir) {
  const fs::path path = account_config_path(persona_dir);
  std::error_code ec;
  // The error code overload does not throw: a missing file, a folder in its place and a path that
  // cannot be examined all read as no account.
  if (!fs::is_regular_file(path, ec)) return std::optional<MailAccountConfig>();
  auto bytes = read_utf8_file(path);
  if (!bytes) return fail("чтение настроек почты: " + bytes.error());
  auto config = account_reader().read_text(*bytes);
  if (!config) return fail("формат настроек почты: " + config.error());
  return std::optional<MailAccountConfig>(std::move(*config));
}

// Cleaning, completing and checking all come before the first write, so refused settings change
// neither the file nor the key store.
Result<MailStatusInfo> save_mail_account(const fs::path& data_root, const fs::path& persona_dir,
                                         std::string_view persona_id, MailAccountConfig config,
                                         const std::optional<std::string>& password) {
  config.email = sanitize_header_line(config.email);
  if (config.email.find('@') == std::string::npos) return fail("некорректный email адрес");

  const HostPreset preset = preset_hosts_for_email(config.email);
  if (!preset.imap_host.empty() && uni::is_blank(config.imap_host)) {
    config.imap_host = preset.imap_host;
    if (config.imap_port == 0) config.imap_port = preset.imap_port;
  }
  if (!preset.smtp_host.empty() && uni::is_blank(config.smtp_host)) {
    config.smtp_host = preset.smtp_host;
    if (config.smtp_port == 0) config.smtp_port = preset.smtp_port;
  }
  config.imap_host = sanitize_header_line(config.imap_host);
  config.smtp_host = sanitize_header_line(config.smtp_host);
  if (config.imap_port == 0) config.imap_port = 993;
  if (config.smtp_port == 0) config.smtp_port = 465;

  // Checked after the presets are applied: a host still blank here, as for an unknown domain, is
  // refused.
  TOLVA_TRY(validate_transport_security(config.imap_host, config.tls));
  TOLVA_TRY(validate_transport_security(config.smtp_host, config.tls));
  // A password of spaces alone trims to nothing and so takes the branch that writes just the file.
  std::string trimmed = password ? std::string(uni::trim(*password)) : std::string();
  Status saved = trimmed.empty() ? write_account_file(persona_dir, config)
                                 : replace_account_and_password(data_root, persona_dir, persona_id, config, trimmed);
  secure_wipe(trimmed);
  TOLVA_TRY(saved);
  // The status is read back from the file and the key store, so it shows what was really stored.
  return mail_status(data_root, persona_dir, persona_id);
}

Result<MailCredentials> load_credentials(const fs::path& data_root, const fs::path& persona_dir,
                                         std::string_view persona_id) {
  TOLVA_TRY_ASSIGN(std::optional<MailAccountConfig> config, load_mail_account(persona_dir));
  if (!config) return fail("почта не настроена: укажите email и пароль приложения в Настройках");
  auto password = stored_password(data_root, persona_id);
  if (!password) return fail("ошибка чтения пароля почты из сейфа: " + password.error());
  if (!*password) return fail("пароль приложения от почты не сохранён в сейфе ключей (keystore)");
  MailCredentials credentials(std::move(*config), std::move(**password));
  return credentials;
}

Result<MailStatusInfo> mail_status(const fs::path& data_root, const fs::path& persona_dir,
                                   std::string_view persona_id) {
  TOLVA_TRY_ASSIGN(std::optional<MailAccountConfig> config, load_mail_account(persona_dir));
  MailStatusInfo status;
  // Only the presence of the password matters, so the copy is wiped at once. A key store error
  // shows as no password instead of failing the status.
  if (auto password = stored_password(data_root, persona_id); password && *password) {
    status.has_password = true;
    secure_wipe(**password);
  }
  // When the drafts cannot be listed, the count stays 0.
  if (auto pending = list_drafts(persona_dir, DraftStatus::PendingApproval)) status.pending_drafts = pending->size();
  // Without an account file the password flag and the draft count are still reported.
  if (!config) return status;

  status.configured = status.has_password;
  status.email = config->email;
  if (!config->display_name.empty()) status.display_name = config->display_name;
  status.imap_host = config->imap_host;
  status.imap_port = config->imap_port;
  status.smtp_host = config->smtp_host;
  status.smtp_port = config->smtp_port;
  return status;
}

HostPreset preset_hosts_for_email(std::string_view email) {
  const std::string_view address = uni::trim(email);
  const size_t at = address.rfind('@');
  const std::string domain = uni::ascii_lower(at == std::string_view::npos ? address : address.substr(at + 1));
  HostPreset preset;
  if (domain.empty()) return preset;
  for (const PresetService& service : kPresets) {
    for (std::string_view known : service.domains) {
      if (!known.empty() && known == domain) {
        preset.imap_host = service.imap_host;
        preset.smtp_host = service.smtp_host;
        return preset;
      }
    }
  }
  return preset;
}

std::string mask_password_forms(std::string_view text, std::initializer_list<std::string_view> forms) {
  std::vector<std::string_view> longest_first(forms);
  // A shorter form may be part of a longer one. With "pass" and "pass1", masking "pass" first
  // would turn "pass1" into "[REDACTED]1" and leave its tail readable.
  std::sort(longest_first.begin(), longest_first.end(),
            [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  std::string masked(text);
  for (std::string_view form : longest_first) masked = harness::redact_known_secret(masked, form);
  return masked;
}

Status validate_transport_security(std::string_view host, bool tls) {
  const std::string_view trimmed = uni::trim(host);
  // Comes before the TLS test, so a blank host is refused with TLS on as well.
  if (trimmed.empty()) return fail("адрес почтового сервера не задан");
  if (tls) return ok();
  const std::string lowered = uni::ascii_lower(trimmed);
  if (lowered == "localhost" || lowered == "127.0.0.1" || lowered == "::1") return ok();
  return fail("отказ безопасности: подключение к внешнему почтовому серверу " + std::string(host) +
              " без TLS запрещено");
}

}  // namespace tolva::mail
