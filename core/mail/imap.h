// IMAP commands on a mail transport: one tagged command at a time, its whole response collected
// as lines and literals, and the quoting of argument strings. Stateless functions; the transport
// is the caller's and is used by one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "mail/transport.h"

namespace tolva::mail {

// A literal may hold 32 MiB; one response, lines and literals together, 64 MiB, each line
// counted with the size of its entry, so that the cap bounds the memory a response holds.
inline constexpr uint64_t kLiteralLimit = 33'554'432;
inline constexpr uint64_t kFrameLimit = 67'108'864;

struct ImapLine {
  std::string text;                 // without its line ending
  bool cut = false;                 // cut at the line limit: its rest is the next line
  std::optional<size_t> literal;    // the index in `literals` of the literal this line announced
};

// The response to one command, the tagged completion line last.
struct ImapFrame {
  std::vector<ImapLine> lines;
  std::vector<std::string> literals;  // each literal's data as received
};

// Sends "{tag} {command}" and collects lines until "{tag} OK" ("IMAP отказ: {line}" for NO or
// BAD). A command may carry synchronising literals as imap_quote makes them: each is sent after
// the server's "+". Errors: "отправка IMAP {command}: {e}" (LOGIN without its arguments), the
// line reader's texts, "вложение/письмо превышает лимит 32 МБ", "чтение тела письма ({n} Б):
// {e}", "ответ IMAP превышает лимит 64 МБ".
Result<ImapFrame> imap_cmd(MailTransport& transport, std::string_view tag, std::string_view command);

// An unsigned decimal number that fits in 64 bits, with an optional leading "+", as the whole
// text; none otherwise. Literal lengths and SEARCH results are read with it.
std::optional<uint64_t> imap_number(std::string_view text);

// The length announced by "{n}" (or "{+n}") at the line's end, or none.
std::optional<uint64_t> parse_imap_literal_len(std::string_view line);

// A text as an IMAP string: CR, LF and NUL removed; quoted with "\" and '"' escaped, or, when it
// holds 8-bit bytes, a synchronising literal "{n}\r\n" followed by its bytes.
std::string imap_quote(std::string_view text);

// The text after a literal's data up to the close of its response item list (the line that
// follows the literal, up to the ")" that closes the announcing line's open parenthesis).
std::string_view text_after_literal(const ImapFrame& frame, size_t announcing_line);

}  // namespace tolva::mail
