// SMTP reply reading and the send-and-expect step of every SMTP dialogue.
#include "mail/smtp.h"

#include <algorithm>

namespace tolva::mail {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Result<SmtpReply> read_smtp_reply(MailTransport& transport) {
  SmtpReply reply;
  for (;;) {
    TOLVA_TRY_ASSIGN(std::string line, read_line_raw(transport));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (!reply.text.empty()) reply.text.push_back('\n');
    reply.text += line;
    if (reply.text.size() > kSmtpReplyLimit) return fail("ответ SMTP превышает лимит 1 МБ");
    const bool coded = line.size() >= 3 && is_digit(line[0]) && is_digit(line[1]) && is_digit(line[2]);
    if (coded && (line.size() == 3 || line[3] == ' ')) {
      reply.code = static_cast<uint16_t>((line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0'));
      return reply;
    }
  }
}

Result<std::string> smtp_expect(MailTransport& transport, std::string_view bytes,
                                std::initializer_list<uint16_t> expected) {
  TOLVA_TRY(transport.write_all(bytes));
  TOLVA_TRY(transport.flush());
  TOLVA_TRY_ASSIGN(SmtpReply reply, read_smtp_reply(transport));
  if (std::find(expected.begin(), expected.end(), reply.code) != expected.end()) return reply.text;
  return fail("SMTP ошибка (" + std::to_string(reply.code) + "): " + reply.text);
}

}  // namespace tolva::mail
