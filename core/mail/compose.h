// The message a draft becomes: its envelope recipients, its header lines (encoded words for
// non-ASCII text, quoted display names, folded long encoded subjects), its MIME parts with
// Base64 bodies and attachments, and the dot-stuffed bytes that follow DATA. The system's own
// MIME composer; pure functions but for the reading of attachment files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "mail/drafts.h"

namespace tolva::mail {

// The program's own host name: the EHLO argument and the right side of every Message-ID.
inline constexpr std::string_view kLocalHostName = "tolva.localhost";
inline constexpr std::string_view kBoundaryPrefix = "----TOLVAMailBoundary";
// The longest header line RFC 5322 allows, without its CR LF.
inline constexpr size_t kHeaderLineLimit = 998;

// ASCII text cleaned for one header line, or one "=?UTF-8?B?…?=" word however long.
std::string encode_utf8_header(std::string_view text);

// "{name}: {value}" with `value` encoded as encode_utf8_header does; a value whose line would
// pass 998 octets, ASCII or not, is split into several encoded words of whole characters, one
// per folded line. Every line ends with CR LF.
std::string header_field(std::string_view name, std::string_view text);

// "{name}: {addresses}" cleaned for a header, each name outside ASCII as an encoded word; a list
// whose line would pass 998 octets is folded after the commas between its addresses. Every line
// ends with CR LF.
std::string address_field(std::string_view name, std::string_view text);

// One address of a list as it may stand in a header: a name outside ASCII before "<address>"
// becomes an encoded word (a quoted name without its quotes); anything else stays as written.
std::string header_address(std::string_view piece);

// A display name as it may stand before "<address>": encoded when not ASCII, in quotes with
// '"' and '\' escaped when it holds RFC 5322 specials, as it is otherwise.
std::string display_name_phrase(std::string_view name);

// The envelope recipients of `to`, `cc` and `bcc`: split at the "," outside quoted names,
// trimmed, the text in angle brackets taken, sorted by bytes, duplicates dropped. A piece whose
// ">" comes before its "<" yields an empty address, which the address check refuses.
std::vector<std::string> recipient_list(const MailDraft& draft);

// None for an address fit for the SMTP envelope (no CR, LF, NUL, white space, "<" or ">", an
// "@"); "некорректный адрес получателя: {address}" otherwise.
Status check_envelope_address(std::string_view address);

// Standard Base64 cut into lines of 76 characters joined by CR LF, no CR LF after the last.
std::string base64_lines(std::string_view bytes);

// The message text (every line ending in CR LF). Attachments are checked by the office path
// gate and read here: "чтение вложения {path}: {e}". The boundary is built from `id`, the id the
// caller validated.
Result<std::string> build_message_text(std::string_view sender, std::string_view display_name, const MailDraft& draft,
                                       std::string_view id, TimePoint now);

// The bytes written after DATA: every line of `text` that begins with "." gets another one,
// then the closing ".".
std::string dot_stuffed_data(std::string_view text);

// build_message_text followed by dot_stuffed_data.
Result<std::string> build_rfc5322_message(std::string_view sender, std::string_view display_name,
                                          const MailDraft& draft, std::string_view id, TimePoint now);

// "Tue, 03 Mar 2026 10:00:00 +0000" (the RFC 2822 date-time in UTC).
std::string rfc2822_utc(TimePoint t);

}  // namespace tolva::mail
