// A single forward scan; every search starts behind the current position, so tokenizing is
// linear in the input except for the searches of comment and instruction ends, which are
// themselves forward-only.
#include "office/xml.h"

#include <cstdint>

#include "common/unicode.h"

namespace tolva::office {
namespace {

// Cuts XML into tag and text tokens without copying, reads attribute values, and converts
// character data to and from its escaped form. XmlScanner::next does the cutting, and tokenize_xml
// repeats it until it returns false. Closed comments and processing instructions are dropped, and
// a tag that never closes comes out as text instead of an error. The scanner and xml_unescape both
// search through ForwardFinder, whose cached hit is right only while positions never move back.
std::string_view trim_ws(std::string_view s) { return uni::trim(s); }

// Position of the first Unicode white-space character of `s`, or npos.
size_t first_space(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    size_t at = pos;
    char32_t cp = utf8::next(s, pos);
    if (uni::is_space(cp)) return at;
  }
  return std::string_view::npos;
}

// Memoised forward search: the first occurrence at or after `from`, for non-decreasing `from`.
// Keeps the scans linear on inputs such as many "<" without any ">".
class ForwardFinder {
 public:
  ForwardFinder(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}
  size_t find(size_t from) {
    // A cached hit at or after from is still the first one: after a hit at 10, calls with 7 and 10
    // answer from the cache and 11 searches again. A miss is final, since a later start cannot
    // find more.
    if (!searched_ || (found_ != std::string_view::npos && found_ < from)) {
      found_ = text_.find(needle_, from);
      searched_ = true;
    }
    return found_;
  }

 private:
  std::string_view text_;
  std::string_view needle_;
  size_t found_ = std::string_view::npos;
  bool searched_ = false;
};

XmlToken text_token(std::string_view text) {
  XmlToken t;
  t.kind = XmlToken::Kind::Text;
  t.text = text;
  return t;
}

// The body x41 is read in base 16 and gives 4 * 16 + 1 = 65, the letter A. On nullopt the caller
// leaves the ampersand as plain text.
std::optional<char32_t> parse_char_ref(std::string_view body) {
  // body is after '#'
  int base = 10;
  if (!body.empty() && (body[0] == 'x' || body[0] == 'X')) {
    base = 16;
    body.remove_prefix(1);
  }
  if (!body.empty() && body[0] == '+') body.remove_prefix(1);
  if (body.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : body) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    // Tested after every digit, so value enters each step below 2^32 and the 64-bit product cannot
    // overflow, however long the digits run.
    if (value > 0xffffffffull) return std::nullopt;
  }
  // Surrogates and values above U+10FFFF are not characters and have no valid UTF-8 form.
  if (value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return std::nullopt;
  return static_cast<char32_t>(value);
}

}  // namespace

struct XmlScanner::State {
  explicit State(std::string_view text)
      : xml(text), lt(text, "<"), gt(text, ">"), comment_end(text, "-->"), pi_end(text, "?>") {}
  std::string_view xml;
  ForwardFinder lt, gt, comment_end, pi_end;
  size_t pos = 0;
};

XmlScanner::XmlScanner(std::string_view xml) : state_(new State(xml)) {}
// State is complete only in this source file, so the delete has to stay here; copying is disabled,
// so two scanners never share one state.
XmlScanner::~XmlScanner() { delete state_; }

bool XmlScanner::next(XmlToken& token) {
  State& s = *state_;
  const std::string_view xml = s.xml;
  size_t& pos = s.pos;
  while (pos < xml.size()) {
    if (xml[pos] != '<') {
      size_t next = s.lt.find(pos);
      if (next == std::string_view::npos) next = xml.size();
      token = text_token(xml.substr(pos, next - pos));
      pos = next;
      return true;
    }
    if (xml.substr(pos).starts_with("<!--")) {
      // The search starts behind the four opening characters, so their dashes cannot count as part
      // of the end mark. An unclosed comment falls through and is treated like a tag.
      size_t end = s.comment_end.find(pos + 4);
      if (end != std::string_view::npos) {
        pos = end + 3;
        continue;
      }
    }
    if (xml.substr(pos).starts_with("<?")) {
      size_t end = s.pi_end.find(pos + 2);
      if (end != std::string_view::npos) {
        pos = end + 2;
        continue;
      }
    }
    size_t close = s.gt.find(pos + 1);
    // No closing bracket is left in the input, so this "<" is text up to the next one: a<b<c
    // yields a, <b and <c.
    if (close == std::string_view::npos) {
      size_t next = s.lt.find(pos + 1);
      if (next == std::string_view::npos) next = xml.size();
      token = text_token(xml.substr(pos, next - pos));
      pos = next;
      return true;
    }
    std::string_view body = trim_ws(xml.substr(pos + 1, close - pos - 1));
    // Moved before the empty test, so that an empty tag is skipped and the loop still advances.
    pos = close + 1;
    if (body.empty()) continue;
    XmlToken t;
    if (body[0] == '/') {
      t.kind = XmlToken::Kind::Close;
      t.name = trim_ws(body.substr(1));
      token = t;
      return true;
    }
    t.kind = XmlToken::Kind::Open;
    // The slash goes before the name is split off; otherwise a self-closing br would be named
    // "br/".
    if (body.back() == '/') {
      t.self_closing = true;
      body = uni::trim_end(body.substr(0, body.size() - 1));
    }
    size_t space = first_space(body);
    if (space == std::string_view::npos) {
      t.name = body;
    } else {
      t.name = body.substr(0, space);
      t.attrs = uni::trim_start(body.substr(space));
    }
    token = t;
    return true;
  }
  return false;
}

std::vector<XmlToken> tokenize_xml(std::string_view xml) {
  std::vector<XmlToken> tokens;
  XmlScanner scanner(xml);
  XmlToken token;
  while (scanner.next(token)) tokens.push_back(token);
  return tokens;
}

std::optional<std::string> extract_attr(std::string_view attrs, std::string_view name) {
  for (char quote : {'"', '\''}) {
    std::string needle(name);
    needle += '=';
    needle += quote;
    size_t at = attrs.find(needle);
    if (at == std::string_view::npos) continue;
    size_t start = at + needle.size();
    size_t end = attrs.find(quote, start);
    if (end == std::string_view::npos) continue;
    return xml_unescape(attrs.substr(start, end - start));
  }
  return std::nullopt;
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // One pass over the input, so the ampersands written here are not escaped again. With both
    // quotes covered, the result fits element text and attribute values alike.
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string xml_unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  ForwardFinder semicolon(text, ";");
  size_t pos = 0;
  while (pos < text.size()) {
    char c = text[pos];
    if (c != '&') {
      out.push_back(c);
      ++pos;
      continue;
    }
    size_t semi = semicolon.find(pos + 1);
    if (semi == std::string_view::npos) {
      out.push_back('&');
      ++pos;
      continue;
    }
    std::string_view body = text.substr(pos + 1, semi - pos - 1);
    std::optional<char32_t> cp;
    if (body == "lt") cp = U'<';
    else if (body == "gt") cp = U'>';
    else if (body == "amp") cp = U'&';
    else if (body == "quot") cp = U'"';
    else if (body == "apos") cp = U'\'';
    else if (body == "nbsp") cp = U' ';
    else if (!body.empty() && body[0] == '#') cp = parse_char_ref(body.substr(1));
    // Only the ampersand is copied and the scan goes on behind it, so a later entity still counts:
    // in R&D &lt; the first body is "D &lt", which matches nothing, and the &lt; is then decoded
    // on its own.
    if (!cp) {
      out.push_back('&');
      ++pos;
      continue;
    }
    utf8::append(out, *cp);
    pos = semi + 1;
  }
  return out;
}

std::string xml_printable(std::string_view text) {
  const std::string decoded = utf8::decode_lossy(text);
  std::string printable;
  printable.reserve(decoded.size());
  size_t pos = 0;
  while (pos < decoded.size()) {
    const size_t start = pos;
    const char32_t cp = utf8::next(decoded, pos);
    const bool forbidden = (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0xFFFE || cp == 0xFFFF;
    if (forbidden) {
      printable.push_back(' ');
    } else {
      printable.append(decoded, start, pos - start);
    }
  }
  return printable;
}

std::string xml_escape_content(std::string_view text) { return xml_escape(xml_printable(text)); }

bool tag_name_ends_at(std::string_view xml, size_t pos) {
  // Input that stops right after the name counts as no match.
  if (pos >= xml.size()) return false;
  const char c = xml[pos];
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>';
}

}  // namespace tolva::office
