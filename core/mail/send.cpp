// The SMTP dialogue of an approved draft, its completion and its journal entry.
#include "mail/send.h"

#include <vector>

#include "common/base64.h"
#include "common/crypto.h"
#include "common/log.h"
#include "common/time_format.h"
#include "common/unicode.h"
#include "mail/account.h"
#include "mail/compose.h"
#include "mail/draft_claim.h"
#include "mail/smtp.h"

namespace tolva::mail {

namespace {

// A secret on the wire, wiped when the step is done.
class WipedText {
 public:
  explicit WipedText(std::string text) : text_(std::move(text)) {}
  ~WipedText() { secure_wipe(text_); }
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  const std::string& get() const { return text_; }

 private:
  std::string text_;
};

// AUTH PLAIN, and AUTH LOGIN on the same connection when PLAIN fails in any way. The refusal
// names none of the password's forms that went out, whatever the server echoed.
Status authenticate(MailTransport& transport, const std::string& email, const std::string& password) {
  const WipedText blob(b64_encode(std::string(1, '\0') + email + std::string(1, '\0') + password));
  const WipedText secret(b64_encode(password));
  {
    const WipedText plain("AUTH PLAIN " + blob.get() + "\r\n");
    if (smtp_expect(transport, plain.get(), {235})) return ok();
  }
  auto login = [&]() -> Status {
    TOLVA_TRY(smtp_expect(transport, "AUTH LOGIN\r\n", {334}));
    TOLVA_TRY(smtp_expect(transport, b64_encode(email) + "\r\n", {334}));
    const WipedText line(secret.get() + "\r\n");
    TOLVA_TRY(smtp_expect(transport, line.get(), {235}));
    return ok();
  };
  Status done = login();
  if (!done) return fail(mask_password_forms(done.error(), {password, secret.get(), blob.get()}));
  return ok();
}

Status check_addresses(const std::vector<std::string>& recipients, const std::string& sender) {
  for (const std::string& address : recipients) TOLVA_TRY(check_envelope_address(address));
  // The account's own address: the owner mends it in the mail settings, not in the draft.
  if (!check_envelope_address(sender)) return fail("некорректный адрес отправителя: " + sender);
  return ok();
}

// Everything up to the end of the message data; the server's reply to it is read apart.
Status hand_over(MailTransport& transport, SendClaim& claim, const MailAccountConfig& account,
                 const std::string& password, const std::vector<std::string>& recipients, TimePoint now) {
  const MailDraft& draft = claim.draft();
  TOLVA_TRY_ASSIGN(const SmtpReply greeting, read_smtp_reply(transport));
  if (greeting.code != 220) {
    return fail("SMTP приветствие (" + std::to_string(greeting.code) + "): " + greeting.text);
  }
  TOLVA_TRY(smtp_expect(transport, "EHLO " + std::string(kLocalHostName) + "\r\n", {250}));
  TOLVA_TRY(authenticate(transport, account.email, password));
  TOLVA_TRY(smtp_expect(transport, "MAIL FROM:<" + account.email + ">\r\n", {250}));
  if (recipients.empty()) return fail("не указан адрес получателя");
  for (const std::string& address : recipients) TOLVA_TRY(smtp_expect(transport, "RCPT TO:<" + address + ">\r\n", {250, 251}));
  TOLVA_TRY(smtp_expect(transport, "DATA\r\n", {354}));

  // Composed only now: an attachment that cannot be read ends the dialogue before any data.
  TOLVA_TRY_ASSIGN(const std::string data,
                   build_rfc5322_message(account.email, account.display_name, draft, draft.id, now));
  TOLVA_TRY(claim.record_handover());
  TOLVA_TRY(transport.write_all(data));
  return transport.flush();
}

}  // namespace

Result<MailDraft> send_approved_draft(const fs::path& data_root, const fs::path& persona_dir,
                                      std::string_view persona_id, std::string_view draft_id,
                                      const SendSettings& settings) {
  const Clock& clock = settings.clock != nullptr ? *settings.clock : system_clock();
  TOLVA_TRY_ASSIGN(SendClaim claim, SendClaim::take(persona_dir, draft_id));
  const MailDraft& draft = claim.draft();
  TOLVA_TRY_ASSIGN(const MailCredentials credentials, load_credentials(data_root, persona_dir, persona_id));
  const MailAccountConfig& account = credentials.config;
  const std::vector<std::string> recipients = recipient_list(draft);
  TOLVA_TRY(check_addresses(recipients, account.email));

  TOLVA_TRY_ASSIGN(MailTransport transport,
                   MailTransport::connect(account.smtp_host, account.smtp_port, account.tls, settings.transport));
  TOLVA_TRY(hand_over(transport, claim, account, credentials.password, recipients, clock.now()));
  auto answer = read_smtp_reply(transport);
  if (!answer) {
    // The server has the message whole, but its answer never came (the line dropped, a silence
    // past the read limit while it scans a large letter, the program's quit): the letter may have
    // gone, as for a program killed here, so the draft must not go out again on its own (a
    // Telegram approval is polled again after the restart).
    claim.leave_outcome_unknown();
    return fail(answer.error());
  }
  if (answer->code != 250) {
    return fail("SMTP отказ при отправке (" + std::to_string(answer->code) + "): " + answer->text);
  }

  // The server has the message: from here on the answer is "sent", whatever else fails.
  const std::string sent_at = rfc3339_utc_exact(clock.now());
  if (auto recorded = claim.record_acceptance(sent_at); !recorded) warn("mail", recorded.error());
  (void)smtp_expect(transport, "QUIT\r\n", {221, 250});

  MailDraft sent = draft;
  sent.status = DraftStatus::Sent;
  sent.sent_at = sent_at;
  if (auto completed = claim.complete()) {
    sent = std::move(*completed);
  } else {
    warn("mail", "черновик " + draft.id + " отправлен, но не отмечен отправленным: " + completed.error() +
                     "; отметка будет сделана при следующем чтении черновиков");
  }
  journal_approved_send(persona_dir, sent, clock);
  return sent;
}

}  // namespace tolva::mail
