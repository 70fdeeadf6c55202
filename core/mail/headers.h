// Message headers as the inbox and the message reader see them: the split of a raw message
// into header fields and body, and the decoding of encoded words (RFC 2047), of Q and
// quoted-printable bytes and of named charsets. Pure functions; they never fail: what cannot be
// decoded is kept as it is, and invalid UTF-8 becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolva::mail {

// A field: the name trimmed and lower-cased (ASCII), the value trimmed, folded lines joined
// with one space.
using HeaderField = std::pair<std::string, std::string>;

struct SplitMessage {
  std::vector<HeaderField> headers;  // in order, duplicates kept
  std::string body;
};

// The header ends at the first CR LF CR LF, else at the first LF LF, else at the end; an
// entity that begins with a line break has no header and its body starts after that break.
SplitMessage split_headers_body(std::string_view raw);

// The same split without copying the body: the fields and where the body starts in `raw`
// (raw.size() when there is none).
struct HeaderBlock {
  std::vector<HeaderField> headers;
  size_t body_offset = 0;
};
HeaderBlock split_header_block(std::string_view raw);

// The value of the first field with this (lower-case) name, or empty.
std::string_view first_header(const std::vector<HeaderField>& headers, std::string_view name);

// Decodes every "=?charset?B|Q?text?=" word; white space between two encoded words goes.
std::string decode_rfc2047(std::string_view value);

// decode_rfc2047 for a list of addresses (From, To): a decoded name that holds a comma, a
// semicolon, a quote or a backslash is put in quotes, so the list keeps its addresses when it is
// split again (a reply written to it); one inside a quoted string has its quotes escaped.
std::string decode_address_list(std::string_view value);

// '"' and '\' escaped with a backslash, for a quoted string or a quoted parameter value.
std::string escape_quoted(std::string_view text);

// "=XX" escapes and "=" line-end soft breaks; "_" is a space when `underscore_as_space`.
std::string decode_q_encoding(std::string_view bytes, bool underscore_as_space);

// Bytes in the charset to UTF-8 text: a name holding "1251" reads as windows-1251 by the code
// page's whole table (its quotes, dashes and no-break space too); UTF-8, US-ASCII and names no converter knows
// as UTF-8; any other known charset (KOI8-R, ISO-8859-5, CP866, Latin-1) in its own table.
std::string decode_charset_bytes(std::string_view bytes, std::string_view charset);

}  // namespace tolva::mail
