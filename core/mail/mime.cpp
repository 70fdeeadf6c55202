// The MIME walk, parameters, transfer decoding, HTML words and attachment names.
#include "mail/mime.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <set>

#include "common/base64.h"
#include "common/crypto.h"
#include "common/unicode.h"

namespace tolva::mail {

namespace {

std::optional<std::string_view> find_header(const std::vector<HeaderField>& headers, std::string_view name) {
  for (const HeaderField& field : headers) {
    if (field.first == name) return std::string_view(field.second);
  }
  return std::nullopt;
}

std::string media_type_of(std::string_view content_type) {
  return uni::ascii_lower(uni::trim(content_type.substr(0, content_type.find(';'))));
}

// Every occurrence of the delimiter, left to right, never overlapping.
std::vector<size_t> delimiter_positions(std::string_view body, std::string_view delimiter) {
  std::vector<size_t> positions;
  for (size_t at = body.find(delimiter); at != std::string_view::npos; at = body.find(delimiter, at + delimiter.size())) {
    positions.push_back(at);
  }
  return positions;
}

void walk_multipart(std::string_view body, std::string_view boundary, MimeParts& parts, size_t depth) {
  const std::string delimiter = "--" + std::string(boundary);
  const std::vector<size_t> positions = delimiter_positions(body, delimiter);
  // The preamble and whatever follows the last delimiter are never read.
  for (size_t i = 0; i + 1 < positions.size(); ++i) {
    size_t start = positions[i] + delimiter.size();
    const size_t end = positions[i + 1];
    const std::string_view after = body.substr(start, 2);
    if (after == "--") return;  // the closing delimiter
    if (after == "\r\n") {
      start += 2;
      if (start >= end) continue;
    } else if (!after.empty() && after.front() == '\n') {
      start += 1;
    }
    std::string_view part = body.substr(start, end - start);
    while (!part.empty() && (part.back() == '\r' || part.back() == '\n')) part.remove_suffix(1);
    if (!part.empty()) parse_mime_recursive(part, parts, depth + 1);
  }
}

// Cuts a name to the file name limit on a character boundary, keeping a short extension.
std::string fit_file_name(std::string_view stem_and_ext, std::string_view suffix = {}) {
  std::string_view stem = stem_and_ext;
  std::string_view ext;
  const size_t dot = stem_and_ext.rfind('.');
  if (dot != std::string_view::npos && dot > 0 && stem_and_ext.size() - dot <= 32) {
    stem = stem_and_ext.substr(0, dot);
    ext = stem_and_ext.substr(dot);
  }
  if (stem.size() + suffix.size() + ext.size() <= kFileNameLimit) {
    return std::string(stem) + std::string(suffix) + std::string(ext);
  }
  const size_t room = kFileNameLimit - suffix.size() - ext.size();
  size_t cut = 0;
  for (size_t pos = 0; pos < stem.size();) {
    size_t next = pos;
    utf8::next(stem, next);
    if (next > room) break;
    cut = pos = next;
  }
  return std::string(stem.substr(0, cut)) + std::string(suffix) + std::string(ext);
}

// The last component of a "/" path; trailing separators and "." components do not count, and
// ".." or no component at all gives nothing.
std::string_view last_component(std::string_view path) {
  std::string_view last;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view piece = path.substr(start, end - start);
    if (!piece.empty() && piece != ".") last = piece;
    start = end + 1;
  }
  return last == ".." ? std::string_view() : last;
}

// A parameter's value from just behind its "=": a quoted string with its quoted pairs undone, or
// the text up to ";", trimmed.
std::string param_text(std::string_view rest) {
  rest = uni::trim_start(rest);
  std::string raw;
  if (!rest.empty() && rest.front() == '"') {
    for (size_t i = 1; i < rest.size() && rest[i] != '"'; ++i) {
      if (rest[i] == '\\' && i + 1 < rest.size()) ++i;  // a quoted pair stands for its second character
      raw.push_back(rest[i]);
    }
  } else {
    raw = std::string(uni::trim(rest.substr(0, rest.find(';'))));
  }
  return raw;
}

// "%XX" escapes to their bytes; a "%" without two hex digits stays as it is.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2])) {
      out.push_back(static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The pieces "{key}=…" of a header value split at ";" outside quoted strings, by key (trimmed,
// ASCII-lowercased), each with the text just behind its "="; the first piece of a key counts.
// Read once per value, so a name split into thousands of sections costs one pass.
std::map<std::string, std::string_view, std::less<>> param_pieces(std::string_view value) {
  std::map<std::string, std::string_view, std::less<>> pieces;
  size_t start = 0;
  bool quoted = false;
  for (size_t i = 0; i <= value.size(); ++i) {
    const char c = i < value.size() ? value[i] : ';';
    if (c == '"' && (i == 0 || value[i - 1] != '\\')) quoted = !quoted;
    if (c != ';' || (quoted && i < value.size())) continue;
    const std::string_view piece = value.substr(start, i - start);
    start = i + 1;
    const size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    pieces.try_emplace(uni::ascii_lower(uni::trim(piece.substr(0, eq))), piece.substr(eq + 1));
  }
  return pieces;
}

// The extended form of a parameter that mail programs use for names outside ASCII:
// "name*=charset'language'%XX…", or split into sections "name*0*=…; name*1*=…" (a section without
// the second "*" is plain text). The charset of the first section applies to the whole value.
std::optional<std::string> extended_param(std::string_view value, std::string_view name) {
  const auto pieces = param_pieces(value);
  auto piece_text = [&pieces](const std::string& key) -> std::optional<std::string> {
    const auto found = pieces.find(key);
    if (found == pieces.end()) return std::nullopt;
    return param_text(found->second);
  };
  const std::string base = std::string(name) + "*";
  std::vector<std::pair<std::string, bool>> sections;  // text, percent-encoded
  if (auto whole = piece_text(base)) {
    sections.emplace_back(std::move(*whole), true);
  } else {
    for (size_t n = 0;; ++n) {
      const std::string numbered = base + std::to_string(n);
      if (auto encoded = piece_text(numbered + "*")) {
        sections.emplace_back(std::move(*encoded), true);
      } else if (auto plain = piece_text(numbered)) {
        sections.emplace_back(std::move(*plain), false);
      } else {
        break;
      }
    }
  }
  if (sections.empty()) return std::nullopt;
  std::string charset = "utf-8";
  if (auto& [first, encoded] = sections.front(); encoded) {
    const size_t tick = first.find('\'');
    const size_t second = tick == std::string::npos ? std::string::npos : first.find('\'', tick + 1);
    if (second != std::string::npos) {
      if (tick > 0) charset = first.substr(0, tick);
      first.erase(0, second + 1);
    }
  }
  std::string bytes;
  for (const auto& [text, encoded] : sections) bytes += encoded ? percent_decoded(text) : text;
  return decode_charset_bytes(bytes, charset);
}

}  // namespace

std::optional<std::string> extract_param(std::string_view value, std::string_view name) {
  const std::string lowered = uni::ascii_lower(value);
  const std::string key = std::string(name) + "=";
  const size_t at = lowered.find(key);
  if (at == std::string::npos) return extended_param(value, name);
  return decode_rfc2047(param_text(value.substr(at + key.size())));
}

std::string header_val(const std::vector<HeaderField>& headers, std::string_view name) {
  return decode_rfc2047(first_header(headers, name));
}

std::string decode_transfer_body(std::string_view body, std::string_view encoding) {
  const std::string kind = uni::ascii_lower(uni::trim(encoding));
  if (kind == "quoted-printable") return decode_q_encoding(utf8::decode_lossy(body), false);
  if (kind == "base64") {
    std::string compact;
    compact.reserve(body.size());
    for (char c : body) {
      if (c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ') compact.push_back(c);
    }
    if (auto decoded = b64_decode_strict(compact)) return std::move(*decoded);
  }
  return std::string(body);
}

std::string safe_attachment_filename(std::optional<std::string_view> raw, size_t collected) {
  const std::string_view given = raw ? *raw : std::string_view("file");
  std::string kept;
  for (char c : last_component(given)) {
    if (std::string_view("\0\"*/:<>?\\|", 10).find(c) == std::string_view::npos) kept.push_back(c);
  }
  const std::string name = fit_file_name(uni::trim(kept));
  // Trimming can leave a dot step (" .. "), which names no file inside the message's folder.
  if (uni::is_blank(name) || name == "." || name == "..") return "attachment-" + std::to_string(collected + 1) + ".bin";
  return name;
}

std::vector<std::string> unique_file_names(const std::vector<std::string>& names) {
  const std::set<std::string> own(names.begin(), names.end());
  std::set<std::string> used;
  // Per name, the number its next copy tries first: every smaller one is taken for good, so a
  // message of many attachments with one name is numbered in one pass, not from 2 each time.
  std::map<std::string, unsigned> next_number;
  std::vector<std::string> out;
  for (const std::string& name : names) {
    std::string chosen = name;
    unsigned& k = next_number.try_emplace(name, 2).first->second;
    for (; used.contains(chosen); ++k) {
      chosen = fit_file_name(name, " (" + std::to_string(k) + ")");
      if (own.contains(chosen)) chosen = name;  // a later attachment's own name: keep counting
    }
    used.insert(chosen);
    out.push_back(std::move(chosen));
  }
  return out;
}

namespace {

struct NamedReference {
  std::string_view name;
  char32_t character;
};

// The named character references of mail text; any other name stays as written.
constexpr NamedReference kNamedReferences[] = {
    {"amp", U'&'},       {"lt", U'<'},        {"gt", U'>'},        {"quot", U'"'},      {"apos", U'\''},
    {"nbsp", U'\u00A0'}, {"laquo", U'«'},     {"raquo", U'»'},     {"mdash", U'—'},     {"ndash", U'–'},
    {"hellip", U'…'},    {"bull", U'•'},      {"middot", U'·'},    {"copy", U'©'},      {"reg", U'®'},
    {"trade", U'™'},     {"euro", U'€'},      {"lsquo", U'‘'},     {"rsquo", U'’'},     {"ldquo", U'“'},
    {"rdquo", U'”'},     {"bdquo", U'„'},     {"deg", U'°'},       {"times", U'×'},     {"minus", U'−'},
    {"sect", U'§'},      {"numero", U'№'},    {"shy", U'\u00AD'},
};

// The character of the reference ("&name;", "&#NNN;", "&#xHH;") that starts at `at`, with the
// reference's length; none for anything else.
std::optional<std::pair<char32_t, size_t>> character_reference(std::string_view html, size_t at) {
  // The longest reference read has 12 bytes: only that far is looked at, so a page full of "&"
  // without ";" is read in one pass.
  const size_t semicolon = html.substr(at + 1, 11).find(';');
  if (semicolon == std::string_view::npos) return std::nullopt;
  const size_t end = at + 1 + semicolon;
  std::string_view body = html.substr(at + 1, end - at - 1);
  const size_t length = end - at + 1;
  if (!body.starts_with('#')) {
    for (const NamedReference& reference : kNamedReferences) {
      if (reference.name == body) return std::pair{reference.character, length};
    }
    return std::nullopt;
  }
  body.remove_prefix(1);
  int base = 10;
  if (!body.empty() && (body.front() == 'x' || body.front() == 'X')) {
    base = 16;
    body.remove_prefix(1);
  }
  uint32_t value = 0;
  const auto [stop, ec] = std::from_chars(body.data(), body.data() + body.size(), value, base);
  if (body.empty() || ec != std::errc() || stop != body.data() + body.size() || value == 0 || value > 0x10FFFF) {
    return std::nullopt;
  }
  return std::pair{static_cast<char32_t>(value), length};
}

// Where the markup that opens at `at` and holds no text of the letter ends (the last byte of a
// comment, or of a style or script element with its contents); none for any other tag. `lowered`
// is the ASCII-lowercased page.
std::optional<size_t> hidden_markup_end(std::string_view lowered, size_t at) {
  if (lowered.substr(at, 4) == "<!--") {
    const size_t close = lowered.find("-->", at + 4);
    return close == std::string_view::npos ? lowered.size() - 1 : close + 2;
  }
  for (std::string_view element : {std::string_view("style"), std::string_view("script")}) {
    if (lowered.substr(at + 1, element.size()) != element) continue;
    const size_t after = at + 1 + element.size();
    if (after < lowered.size() && lowered.substr(after, 1).find_first_of(" \t\r\n/>") == std::string_view::npos) {
      continue;  // another tag whose name begins alike
    }
    const size_t closing = lowered.find("</" + std::string(element), after);
    const size_t end = closing == std::string_view::npos ? std::string_view::npos : lowered.find('>', closing);
    return end == std::string_view::npos ? lowered.size() - 1 : end;
  }
  return std::nullopt;
}

}  // namespace

std::string html_to_words(std::string_view html) {
  const std::string lowered = uni::ascii_lower(html);
  std::string text;
  bool in_tag = false;
  auto separate = [&text] {
    if (text.empty() || (text.back() != ' ' && text.back() != '\n')) text.push_back(' ');
  };
  for (size_t i = 0; i < html.size(); ++i) {
    const char c = html[i];
    if (c == '<') {
      if (auto end = in_tag ? std::nullopt : hidden_markup_end(lowered, i)) {
        i = *end;
        separate();
        continue;
      }
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
      separate();
    } else if (in_tag) {
      continue;
    } else if (auto reference = c == '&' ? character_reference(html, i) : std::nullopt) {
      utf8::append(text, reference->first);
      i += reference->second - 1;
    } else {
      text.push_back(c);
    }
  }
  std::string words;
  size_t pos = 0;
  size_t word_start = std::string::npos;
  while (pos < text.size()) {
    const size_t here = pos;
    const char32_t cp = utf8::next(text, pos);
    if (uni::is_space(cp)) {
      if (word_start != std::string::npos) {
        if (!words.empty()) words.push_back(' ');
        words.append(text, word_start, here - word_start);
        word_start = std::string::npos;
      }
    } else if (word_start == std::string::npos) {
      word_start = here;
    }
  }
  if (word_start != std::string::npos) {
    if (!words.empty()) words.push_back(' ');
    words.append(text, word_start, std::string::npos);
  }
  return words;
}

void parse_mime_recursive(std::string_view entity, MimeParts& parts, size_t depth) {
  const HeaderBlock block = split_header_block(entity);
  const std::string_view body = entity.substr(block.body_offset);
  const std::string_view content_type =
      find_header(block.headers, "content-type").value_or("text/plain; charset=utf-8");
  const std::string media = media_type_of(content_type);
  const std::string_view encoding = find_header(block.headers, "content-transfer-encoding").value_or("");
  const std::string_view disposition = find_header(block.headers, "content-disposition").value_or("");

  if (depth <= kMimeDepthLimit && media.starts_with("multipart/")) {
    if (auto boundary = extract_param(content_type, "boundary")) {
      walk_multipart(body, *boundary, parts, depth);
      return;
    }
  }

  std::string decoded = decode_transfer_body(body, encoding);
  std::optional<std::string> filename = extract_param(disposition, "filename");
  if (!filename) filename = extract_param(content_type, "name");
  // A part that is no text (a picture, a document) is an attachment also without a name: read as
  // text it would stand for the letter, its bytes in place of the words. A malformed type (no
  // subtype, or none) counts as plain text.
  const bool readable = media.find('/') == std::string::npos || media.starts_with("text/") ||
                        media.starts_with("message/") || media.starts_with("multipart/");
  const bool attachment = uni::ascii_lower(disposition).find("attachment") != std::string::npos ||
                          (filename && !media.starts_with("text/")) || !readable;
  if (attachment) {
    parts.attachments.push_back(
        RawAttachment{safe_attachment_filename(filename, parts.attachments.size()), media, std::move(decoded)});
    return;
  }
  const std::string charset = extract_param(content_type, "charset").value_or("utf-8");
  std::string text = decode_charset_bytes(decoded, charset);
  if (media == "text/html") {
    parts.html.push_back(html_to_words(text));
  } else {
    parts.plain.push_back(std::move(text));
  }
}

}  // namespace tolva::mail
