// The XML text primitives of the office code: a lenient tokenizer that cuts XML into tags and
// text runs (views into the input, nothing unescaped), an attribute extractor, and the escape
// and unescape of character data. Documents are read and edited as text, never as trees.
// None of these fails; pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::office {

struct XmlToken {
  enum class Kind { Open, Close, Text };
  Kind kind = Kind::Text;
  std::string_view name;   // Open and Close
  std::string_view attrs;  // Open: raw attribute text after the name
  bool self_closing = false;
  std::string_view text;  // Text: raw character data

  bool is_open(std::string_view n) const { return kind == Kind::Open && name == n; }
  bool is_close(std::string_view n) const { return kind == Kind::Close && name == n; }

  // The name without its namespace prefix ("x:row" gives "row"): workbook parts come with
  // their elements prefixed or not, as the program that wrote them chose.
  std::string_view local_name() const {
    const size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
  }
  bool is_open_local(std::string_view n) const { return kind == Kind::Open && local_name() == n; }
  bool is_close_local(std::string_view n) const { return kind == Kind::Close && local_name() == n; }
};

// Pull tokenizer: yields the tokens of `xml` one at a time, so a large part can be walked
// without a token list. Tokens refer into `xml`, which must outlive them.
class XmlScanner {
 public:
  explicit XmlScanner(std::string_view xml);
  ~XmlScanner();
  XmlScanner(const XmlScanner&) = delete;
  XmlScanner& operator=(const XmlScanner&) = delete;
  // The next token, or false at the end of the input.
  bool next(XmlToken& token);

 private:
  struct State;
  State* state_;
};

// All tokens in document order. Tokens refer into `xml`, which must outlive them.
std::vector<XmlToken> tokenize_xml(std::string_view xml);

std::optional<std::string> extract_attr(std::string_view attrs, std::string_view name);

std::string xml_escape(std::string_view text);
std::string xml_unescape(std::string_view text);

// Text that the writers and patchers put into a document: every character that XML 1.0 cannot
// hold (C0 controls other than tab, line feed and carriage return, U+FFFE, U+FFFF) becomes a
// space and invalid UTF-8 becomes U+FFFD, so that other programs open the file.
std::string xml_printable(std::string_view text);
// xml_printable, then xml_escape.
std::string xml_escape_content(std::string_view text);

// Whether the tag name that ends at `pos` really ends there: XML white space, "/" or ">"
// follows, so "<w:p" is not taken for the start of "<w:pPr".
bool tag_name_ends_at(std::string_view xml, size_t pos);

}  // namespace tolva::office
