// Message composition: header encoding and folding, recipients, MIME parts, dot-stuffing.
#include "mail/compose.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "common/base64.h"
#include "common/files.h"
#include "common/unicode.h"
#include "mail/headers.h"
#include "mail/private_file.h"
#include "office/file_read.h"
#include "office/safe_path.h"

namespace tolva::mail {

namespace {

// 42 bytes make a word of 68 characters, so even the first line, "Subject: " and its word,
// stays within 78 characters.
constexpr size_t kWordBytes = 42;

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string encoded_word(std::string_view bytes) { return "=?UTF-8?B?" + b64_encode(bytes) + "?="; }

// Cuts UTF-8 text into pieces of at most `limit` bytes without splitting a character.
std::vector<std::string_view> whole_character_pieces(std::string_view text, size_t limit) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = pos;
    utf8::next(text, next);
    if (next - start > limit && pos > start) {
      pieces.push_back(text.substr(start, pos - start));
      start = pos;
    }
    pos = next;
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

// The pieces of a list between its commas, trimmed, empty ones dropped. With `quotes`, a comma
// inside a quoted name splits nothing; none then when a quote never closes.
std::optional<std::vector<std::string_view>> comma_pieces(std::string_view list, bool quotes) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  bool quoted = false;
  for (size_t i = 0; i <= list.size(); ++i) {
    const char c = i < list.size() ? list[i] : ',';
    if (quoted && c == '\\') {
      ++i;
      continue;
    }
    if (quotes && c == '"') quoted = !quoted;
    if (c != ',' || (quoted && i < list.size())) continue;
    if (quoted) return std::nullopt;
    const std::string_view piece = uni::trim(list.substr(start, i - start));
    if (!piece.empty()) pieces.push_back(piece);
    start = i + 1;
  }
  return pieces;
}

// The addresses of a list: split at the commas that stand outside a quoted name, so "Петров,
// Иван" <p@b.ru> stays one address. A quote that never closes quotes nothing: the list splits at
// every comma, so each address after it is still sent to, or refused.
std::vector<std::string_view> address_pieces(std::string_view list) {
  if (auto pieces = comma_pieces(list, true)) return std::move(*pieces);
  return *comma_pieces(list, false);
}

// A quoted name without its quotes and quoted pairs; any other name as it is.
std::string unquoted_name(std::string_view phrase) {
  if (phrase.size() < 2 || phrase.front() != '"' || phrase.back() != '"') return std::string(phrase);
  std::string name;
  for (size_t i = 1; i + 1 < phrase.size(); ++i) {
    if (phrase[i] == '\\' && i + 2 < phrase.size()) ++i;
    name.push_back(phrase[i]);
  }
  return name;
}

std::string two_digits(int value) { return std::string(1, static_cast<char>('0' + value / 10)) + static_cast<char>('0' + value % 10); }

// The last path component as the attachment's name: encoded when not ASCII, "file.bin" when
// the path has none or it is not UTF-8.
std::string attachment_name(const fs::path& path) {
  const std::string last = path.filename().string();
  if (last.empty() || last == "." || last == ".." || !utf8::is_valid(last)) return "file.bin";
  return encode_utf8_header(last);
}

Result<std::string> attachment_part(const std::string& given, std::string_view boundary) {
  TOLVA_TRY_ASSIGN(const fs::path resolved, office::resolve_safe_office_path(given));
  // Read through the one descriptor the gate checks: the file may have changed since the draft
  // was made (a link or a named pipe put in its place).
  TOLVA_TRY_ASSIGN(const std::string bytes, office::read_office_file(resolved, "чтение вложения "));
  const std::string name = escape_quoted(attachment_name(resolved));
  std::string part = "--" + std::string(boundary) + "\r\n";
  part += "Content-Type: application/octet-stream; name=\"" + name + "\"\r\n";
  part += "Content-Transfer-Encoding: base64\r\n";
  part += "Content-Disposition: attachment; filename=\"" + name + "\"\r\n";
  part += "\r\n";
  part += base64_lines(bytes) + "\r\n";
  return part;
}

}  // namespace

std::string encode_utf8_header(std::string_view text) {
  const std::string clean = sanitize_header_line(text);
  if (is_ascii(clean)) return clean;
  return encoded_word(clean);
}

std::string header_field(std::string_view name, std::string_view text) {
  const std::string prefix = std::string(name) + ": ";
  const std::string clean = sanitize_header_line(text);
  const std::string single = encode_utf8_header(clean);
  if (prefix.size() + single.size() <= kHeaderLineLimit) return prefix + single + "\r\n";
  // Readers join adjacent encoded words without the folding white space between them.
  std::string out = prefix;
  bool first = true;
  for (std::string_view piece : whole_character_pieces(clean, kWordBytes)) {
    if (!first) out += "\r\n ";
    out += encoded_word(piece);
    first = false;
  }
  return out + "\r\n";
}

std::string header_address(std::string_view piece) {
  if (is_ascii(piece)) return std::string(piece);
  const size_t open = piece.find('<');
  const size_t close = piece.rfind('>');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::string(piece);
  const std::string_view phrase = uni::trim(piece.substr(0, open));
  if (phrase.empty() || is_ascii(phrase)) return std::string(piece);
  return display_name_phrase(unquoted_name(phrase)) + " " + std::string(piece.substr(open));
}

std::string address_field(std::string_view name, std::string_view text) {
  const std::string prefix = std::string(name) + ": ";
  const std::string clean = sanitize_header_line(text);
  std::vector<std::string> addresses;
  for (std::string_view piece : address_pieces(clean)) addresses.push_back(header_address(piece));
  // A list of ASCII stays as it was given; names outside ASCII go as encoded words, which every
  // reader decodes, where raw bytes read as "unknown-8bit" garbage.
  std::string single = clean;
  if (!is_ascii(clean)) {
    single.clear();
    for (const std::string& address : addresses) single += (single.empty() ? "" : ", ") + address;
  }
  if (prefix.size() + single.size() <= kHeaderLineLimit) return prefix + single + "\r\n";
  // Servers refuse longer lines; a list may be folded after the commas between its addresses.
  std::string out = prefix;
  bool first = true;
  for (const std::string& address : addresses) {
    if (!first) out += ",\r\n ";
    out += address;
    first = false;
  }
  return out + "\r\n";
}

std::string display_name_phrase(std::string_view name) {
  const std::string clean = sanitize_header_line(name);
  if (!is_ascii(clean)) return encoded_word(clean);
  constexpr std::string_view kSpecials = "()<>[]:;@\\,.\"";
  if (clean.find_first_of(kSpecials) == std::string::npos) return clean;
  return "\"" + escape_quoted(clean) + "\"";
}

std::vector<std::string> recipient_list(const MailDraft& draft) {
  std::vector<std::string> addresses;
  for (const std::string* field : {&draft.to, &draft.cc, &draft.bcc}) {
    for (std::string_view piece : address_pieces(*field)) {
      const size_t open = piece.find('<');
      const size_t close = piece.rfind('>');
      if (open == std::string_view::npos || close == std::string_view::npos) {
        addresses.emplace_back(piece);
      } else if (close > open) {
        addresses.emplace_back(uni::trim(piece.substr(open + 1, close - open - 1)));
      } else {
        addresses.emplace_back(piece);  // no address in it: the check refuses the piece as it is
      }
    }
  }
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  return addresses;
}

Status check_envelope_address(std::string_view address) {
  const bool bad = address.empty() || address.find('@') == std::string_view::npos ||
                   std::any_of(address.begin(), address.end(), [](char c) {
                     return c == '\r' || c == '\n' || c == '\0' || c == ' ' || c == '\t' || c == '<' || c == '>';
                   });
  if (bad) return fail("некорректный адрес получателя: " + std::string(address));
  return ok();
}

std::string base64_lines(std::string_view bytes) {
  const std::string encoded = b64_encode(bytes);
  std::string out;
  out.reserve(encoded.size() + encoded.size() / 76 * 2);
  for (size_t at = 0; at < encoded.size(); at += 76) {
    if (at > 0) out += "\r\n";
    out.append(encoded, at, 76);
  }
  return out;
}

std::string rfc2822_utc(TimePoint t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  const auto day = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss<std::chrono::seconds> time(seconds - day);
  const std::chrono::weekday weekday(day);
  return std::string(kDays[weekday.c_encoding()]) + ", " + two_digits(static_cast<int>(unsigned(date.day()))) + " " +
         kMonths[unsigned(date.month()) - 1] + " " + std::to_string(int(date.year())) + " " +
         two_digits(static_cast<int>(time.hours().count())) + ":" + two_digits(static_cast<int>(time.minutes().count())) +
         ":" + two_digits(static_cast<int>(time.seconds().count())) + " +0000";
}

Result<std::string> build_message_text(std::string_view sender, std::string_view display_name, const MailDraft& draft,
                                       std::string_view id, TimePoint now) {
  std::string text;
  if (!uni::is_blank(display_name)) {
    text += "From: " + display_name_phrase(display_name) + " <" + std::string(sender) + ">\r\n";
  } else {
    text += "From: <" + std::string(sender) + ">\r\n";
  }
  text += address_field("To", draft.to);
  if (!uni::is_blank(draft.cc)) text += address_field("Cc", draft.cc);
  text += header_field("Subject", draft.subject);
  text += "Date: " + rfc2822_utc(now) + "\r\n";
  const auto unix_seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  text += "Message-ID: <" + std::string(id) + "." + std::to_string(unix_seconds) + "@" + std::string(kLocalHostName) +
          ">\r\n";
  if (draft.in_reply_to && !uni::is_blank(*draft.in_reply_to)) {
    text += "In-Reply-To: " + sanitize_header_line(*draft.in_reply_to) + "\r\n";
  }
  text += "MIME-Version: 1.0\r\n";

  const std::string body = base64_lines(draft.body) + "\r\n";
  if (draft.attachments.empty()) {
    text += "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" + body;
    return text;
  }
  const std::string boundary = std::string(kBoundaryPrefix) + std::string(id);
  text += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
  text += "--" + boundary + "\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  text += body;
  for (const std::string& attachment : draft.attachments) {
    TOLVA_TRY_ASSIGN(const std::string part, attachment_part(attachment, boundary));
    text += part;
  }
  text += "--" + boundary + "--\r\n";
  return text;
}

std::string dot_stuffed_data(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 64 + 8);
  std::string_view rest = text;
  for (;;) {
    const size_t end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    if (line.starts_with(".")) out.push_back('.');
    out += line;
    out += "\r\n";
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  out += ".\r\n";
  return out;
}

Result<std::string> build_rfc5322_message(std::string_view sender, std::string_view display_name,
                                          const MailDraft& draft, std::string_view id, TimePoint now) {
  TOLVA_TRY_ASSIGN(const std::string text, build_message_text(sender, display_name, draft, id, now));
  return dot_stuffed_data(text);
}

}  // namespace tolva::mail
