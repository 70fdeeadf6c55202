// Header splitting and the decoders of encoded words, Q bytes and charsets.
#include "mail/headers.h"

#include <algorithm>
#include <iterator>

#include "common/base64.h"
#include "common/crypto.h"
#include "common/unicode.h"

namespace tolva::mail {

SplitMessage split_headers_body(std::string_view raw) {
  HeaderBlock block = split_header_block(raw);
  return SplitMessage{std::move(block.headers), std::string(raw.substr(block.body_offset))};
}

HeaderBlock split_header_block(std::string_view raw) {
  HeaderBlock out;
  std::string_view head = raw;
  out.body_offset = raw.size();
  // An entity that begins with its blank line has no header fields: the body follows at once.
  if (raw.starts_with("\r\n") || raw.starts_with("\n")) {
    out.body_offset = raw.front() == '\r' ? 2 : 1;
    return out;
  }
  if (const size_t crlf = raw.find("\r\n\r\n"); crlf != std::string_view::npos) {
    head = raw.substr(0, crlf);
    out.body_offset = crlf + 4;
  } else if (const size_t lf = raw.find("\n\n"); lf != std::string_view::npos) {
    head = raw.substr(0, lf);
    out.body_offset = lf + 2;
  }

  const std::string text = utf8::decode_lossy(head);
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (!out.headers.empty() && !line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      out.headers.back().second += " ";
      out.headers.back().second += uni::trim(line);
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    out.headers.emplace_back(uni::ascii_lower(uni::trim(line.substr(0, colon))),
                             std::string(uni::trim(line.substr(colon + 1))));
  }
  return out;
}

std::string_view first_header(const std::vector<HeaderField>& headers, std::string_view name) {
  for (const HeaderField& field : headers) {
    if (field.first == name) return field.second;
  }
  return {};
}

std::string decode_q_encoding(std::string_view bytes, bool underscore_as_space) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '=') {
      const size_t after = bytes.size() - i - 1;
      if (after >= 2 && bytes[i + 1] == '\r' && bytes[i + 2] == '\n') {
        i += 2;
        continue;
      }
      if (after >= 1 && bytes[i + 1] == '\n') {
        i += 1;
        continue;
      }
      if (after >= 2 && is_hex_digit(bytes[i + 1]) && is_hex_digit(bytes[i + 2])) {
        out.push_back(static_cast<char>(hex_digit_value(bytes[i + 1]) * 16 + hex_digit_value(bytes[i + 2])));
        i += 2;
        continue;
      }
      out.push_back('=');
      continue;
    }
    out.push_back(c == '_' && underscore_as_space ? ' ' : c);
  }
  return out;
}

std::string decode_charset_bytes(std::string_view bytes, std::string_view charset) {
  const std::string name = uni::ascii_lower(uni::trim(charset));
  if (name.find("1251") == std::string::npos) {
    // UTF-8, US-ASCII (often given for UTF-8 text) and a name no converter knows read as UTF-8;
    // the others (KOI8-R, ISO-8859-5, CP866, Latin-1) in their own tables.
    constexpr std::string_view kReadAsUtf8[] = {"", "utf-8", "utf8", "us-ascii", "ascii"};
    if (std::find(std::begin(kReadAsUtf8), std::end(kReadAsUtf8), name) == std::end(kReadAsUtf8)) {
      if (auto text = utf8::from_charset(bytes, name)) return std::move(*text);
    }
    return utf8::decode_lossy(bytes);
  }
  return utf8::from_windows1251(bytes);
}

std::string escape_quoted(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

namespace {

// Decodes the encoded words of `value`. In an address list a decoded name must not change how the
// list reads: a comma in it would split one address into two, a quote would open a quoted string.
// Such a name is given in quotes (escaped only, inside a quoted string already), as a mail program
// writes it: "Петров, Иван" <p@example.org> stays one address for whoever splits the list again.
std::string decode_words(std::string_view value, bool address_list) {
  std::string out;
  // Whether the text written so far leaves a quoted string open; only followed in address lists.
  bool quoted = false;
  bool escaped = false;
  auto append_raw = [&](std::string_view text) {
    out += text;
    if (!address_list) return;
    for (char c : text) {
      if (escaped) {
        escaped = false;
      } else if (quoted && c == '\\') {
        escaped = true;
      } else if (c == '"') {
        quoted = !quoted;
      }
    }
  };
  auto append_decoded = [&](const std::string& text) {
    if (!address_list) {
      out += text;
    } else if (quoted) {
      out += escape_quoted(text);
    } else if (text.find_first_of(",;\"\\") != std::string::npos) {
      // White space at the ends stays outside the quotes, where it parts the name from its neighbours.
      const std::string_view name = uni::trim(text);
      const size_t lead = static_cast<size_t>(name.data() - text.data());
      out += text.substr(0, lead) + "\"" + escape_quoted(name) + "\"" + text.substr(lead + name.size());
    } else {
      out += text;
    }
  };
  std::string_view rest = value;
  // Where a search for the closing "?=" found none, no later search can: openings behind that
  // point are not searched again, so a value full of openings without an end is read in one pass.
  size_t no_close_from = std::string_view::npos;
  auto find_close = [&](std::string_view word, size_t from) {
    const size_t at_value = static_cast<size_t>(word.data() - value.data()) + from;
    if (at_value >= no_close_from) return std::string_view::npos;
    const size_t found = word.find("?=", from);
    if (found == std::string_view::npos) no_close_from = at_value;
    return found;
  };
  // The bytes of a run of adjacent words in one charset are read as text together: mailers that
  // fold a long subject may cut a character between two words.
  std::string run_bytes;
  std::string run_charset;
  bool in_run = false;
  auto end_run = [&]() {
    if (in_run) append_decoded(decode_charset_bytes(run_bytes, run_charset));
    run_bytes.clear();
    in_run = false;
  };
  for (;;) {
    const size_t start = rest.find("=?");
    if (start == std::string_view::npos) {
      end_run();
      append_raw(rest);
      break;
    }
    const std::string_view before = rest.substr(0, start);
    const bool between_words = uni::is_blank(before) && (in_run || !out.empty());
    if (!between_words) {
      end_run();
      append_raw(before);
    }

    const std::string_view word = rest.substr(start + 2);
    const size_t charset_end = word.find('?');
    const size_t encoding_end = charset_end == std::string_view::npos ? charset_end : word.find('?', charset_end + 1);
    const size_t text_end = encoding_end == std::string_view::npos ? encoding_end : find_close(word, encoding_end + 1);
    if (text_end == std::string_view::npos) {
      end_run();
      append_raw("=?");
      rest = word;
      continue;
    }
    const std::string_view charset = word.substr(0, charset_end);
    const std::string encoding = uni::ascii_lower(word.substr(charset_end + 1, encoding_end - charset_end - 1));
    const std::string_view encoded = word.substr(encoding_end + 1, text_end - encoding_end - 1);
    std::string bytes;
    if (encoding == "q") {
      bytes = decode_q_encoding(encoded, true);
    } else if (encoding == "b") {
      bytes = b64_decode_strict(uni::trim(encoded)).value_or(std::string(encoded));
    } else {
      bytes = std::string(encoded);
    }
    // A language may follow the charset after "*" ("=?koi8-r*ru?B?…?="); it plays no part in reading.
    const std::string charset_key = uni::ascii_lower(uni::trim(charset.substr(0, charset.find('*'))));
    if (in_run && charset_key != run_charset) end_run();
    run_charset = charset_key;
    run_bytes += bytes;
    in_run = true;
    rest = word.substr(text_end + 2);
  }
  return std::string(uni::trim(out));
}

}  // namespace

std::string decode_rfc2047(std::string_view value) { return decode_words(value, false); }

std::string decode_address_list(std::string_view value) { return decode_words(value, true); }

}  // namespace tolva::mail
