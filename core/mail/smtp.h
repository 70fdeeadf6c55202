// SMTP replies on a mail transport: reading one (possibly multi-line) reply, and sending bytes
// that must be answered with an expected code. Stateless functions; the transport is the
// caller's and is used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/result.h"
#include "mail/transport.h"

namespace tolva::mail {

struct SmtpReply {
  uint16_t code = 0;
  std::string text;  // every line without its ending, joined by LF, codes included
};

// A reply's text beyond this many bytes is a server that never ends its reply; real replies,
// EHLO's list included, are a few hundred bytes.
inline constexpr size_t kSmtpReplyLimit = 1'048'576;

// Lines up to the one that is three digits alone or three digits and a space; a reply longer
// than kSmtpReplyLimit fails.
Result<SmtpReply> read_smtp_reply(MailTransport& transport);

// Sends the bytes and reads one reply; its text when the code is one of `expected` (one or two
// codes), "SMTP ошибка ({code}): {text}" otherwise. Write errors are the description alone.
Result<std::string> smtp_expect(MailTransport& transport, std::string_view bytes,
                                std::initializer_list<uint16_t> expected);

}  // namespace tolva::mail
