// Recursive-descent JSON parser with position tracking. The position after a consumed byte is
// (line, column of that byte); an error "at" a character not yet consumed (peek) names that
// character, and at the end of input it names the last character read.
#include "common/json_reader.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <system_error>

#include <locale.h>
#include <stdlib.h>

#include "common/unicode.h"

namespace tolva::jsonio {

namespace {

// Turns JSON text into a tree of Node values that record where they stood in the text, converts
// such trees to and from nlohmann::json, and words nodes and positions for messages. parse makes
// one Parser per text; run reads a single value, and value picks a reader by its first byte,
// arrays and objects calling value again one level deeper. The readers share the cursor, the line
// and column, and error_: a failure stores its message there and false travels up to run.
// from_json builds the same tree through build, under the same depth rule.
class Parser {
 public:
  Parser(std::string_view text, size_t max_depth) : text_(text), max_depth_(max_depth) {}

  Result<Node> run() {
    Node root;
    if (!value(root, 0)) return fail(error_);
    skip_ws();
    if (!at_end()) return fail(peek_error("trailing characters"));
    return root;
  }

 private:
  bool at_end() const { return i_ >= text_.size(); }
  // Must not be called at the end of input. The cast keeps bytes from 0x80 up above the ASCII
  // range, which the comparisons in string rely on even where char is signed.
  unsigned char peek() const { return static_cast<unsigned char>(text_[i_]); }

  // Moves past one byte and keeps the position in step, so the cursor must not be advanced in any
  // other way. Columns count bytes: a two-byte UTF-8 character moves the column by 2.
  void bump() {
    if (text_[i_] == '\n') {
      ++line_;
      col_ = 0;
    } else {
      ++col_;
    }
    ++i_;
  }

  Pos here() const { return Pos{line_, col_}; }
  // Position of the next character (the last one read at the end of input).
  Pos peek_pos() const {
    if (at_end()) return here();
    // Gives the same position that bump would leave after consuming the line feed, so a peeked and
    // a consumed line feed are reported alike.
    if (text_[i_] == '\n') return Pos{line_ + 1, 0};
    return Pos{line_, col_ + 1};
  }

  // The constant false lets a reader record the failure and leave in one return statement.
  bool err(std::string message, Pos pos) {
    error_ = with_position(std::move(message), pos);
    return false;
  }
  std::string peek_error(std::string message) const { return with_position(std::move(message), peek_pos()); }
  bool fail_peek(std::string message) { return err(std::move(message), peek_pos()); }
  // For a culprit that is already consumed; fail_peek is for one still ahead. Swapping them shifts
  // the reported column by one.
  bool fail_here(std::string message) { return err(std::move(message), here()); }

  void skip_ws() {
    while (!at_end()) {
      const char c = text_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
      bump();
    }
  }

  // Leaves the cursor just after the value, with trailing whitespace unread. depth is the number
  // of containers already open around this value, 0 for the root.
  bool value(Node& out, size_t depth) {
    skip_ws();
    if (at_end()) return fail_peek("EOF while parsing a value");
    out.begin = peek_pos();
    const unsigned char c = peek();
    bool good = false;
    switch (c) {
      case 'n': good = literal("null"); out.kind = Kind::null; break;
      case 't': good = literal("true"); out.kind = Kind::boolean; out.boolean = true; break;
      case 'f': good = literal("false"); out.kind = Kind::boolean; out.boolean = false; break;
      case '"':
        out.kind = Kind::string;
        good = string(out.text);
        break;
      case '[': good = array(out, depth); break;
      case '{': good = object(out, depth); break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          good = number(out);
        } else {
          return fail_peek("expected value");
        }
    }
    // The end is the last byte of the value itself: for "[12]" the inner number begins at column 2
    // and ends at column 3.
    out.end = here();
    return good;
  }

  bool literal(std::string_view word) {
    bump();  // the first letter was already matched
    for (size_t k = 1; k < word.size(); ++k) {
      if (at_end()) return fail_peek("EOF while parsing a value");
      if (text_[i_] != word[k]) {
        // The wrong letter is consumed first so that the error names it: "nulx" fails at column 4.
        bump();
        return fail_here("expected ident");
      }
      bump();
    }
    return true;
  }

  bool enter(size_t depth) {
    // Checked before the bracket is consumed, so the error points at the bracket that goes too
    // deep. With a limit of 1, "[]" passes and "[[]]" fails at column 2; scalars do not count.
    // This bounds the recursion of value, and with it the stack use.
    if (depth + 1 > max_depth_) return fail_peek("recursion limit exceeded");
    bump();
    return true;
  }

  bool array(Node& out, size_t depth) {
    out.kind = Kind::array;
    if (!enter(depth)) return false;
    skip_ws();
    // Input that ends right after the bracket falls through to value, which reports the end of
    // input.
    if (!at_end() && peek() == ']') {
      bump();
      return true;
    }
    for (;;) {
      out.items.emplace_back();
      // The reference to the last item stays valid during the call, since the nested value grows
      // its own items and not this vector.
      if (!value(out.items.back(), depth + 1)) return false;
      skip_ws();
      if (at_end()) return fail_peek("EOF while parsing a list");
      if (peek() == ']') {
        bump();
        return true;
      }
      if (peek() != ',') return fail_peek("expected `,` or `]`");
      bump();
      skip_ws();
      // Without this check value would still refuse the bracket, but with the less helpful
      // "expected value". "[1,]" fails here at column 4.
      if (!at_end() && peek() == ']') return fail_peek("trailing comma");
    }
  }

  bool object(Node& out, size_t depth) {
    out.kind = Kind::object;
    if (!enter(depth)) return false;
    skip_ws();
    if (!at_end() && peek() == '}') {
      bump();
      return true;
    }
    for (;;) {
      skip_ws();
      if (at_end()) return fail_peek("EOF while parsing an object");
      if (peek() != '"') return fail_peek("key must be a string");
      Key key;
      if (!string(key.text)) return false;
      // Taken before whitespace is skipped, so it is the position of the key's closing quote.
      key.end = here();
      skip_ws();
      if (at_end()) return fail_peek("EOF while parsing an object");
      if (peek() != ':') return fail_peek("expected `:`");
      bump();
      // keys and items grow together, so keys[k] belongs to items[k]; Node::find and convert
      // depend on that. Repeated keys are all kept.
      out.keys.push_back(std::move(key));
      out.items.emplace_back();
      if (!value(out.items.back(), depth + 1)) return false;
      skip_ws();
      if (at_end()) return fail_peek("EOF while parsing an object");
      if (peek() == '}') {
        bump();
        return true;
      }
      if (peek() != ',') return fail_peek("expected `,` or `}`");
      bump();
      skip_ws();
      if (!at_end() && peek() == '}') return fail_peek("trailing comma");
    }
  }

  // Reads exactly four hex digits, most significant first: "00e9" gives 14 * 16 + 9 = 233. A wrong
  // character is consumed before the failure, so the error names it.
  bool hex4(uint32_t& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return fail_peek("EOF while parsing a string");
      const char c = text_[i_];
      bump();
      uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return fail_here("invalid escape");
      }
      out = out * 16 + digit;
    }
    return true;
  }

  bool escape(std::string& out) {
    if (at_end()) return fail_peek("EOF while parsing a string");
    const char c = text_[i_];
    bump();
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return fail_here("invalid escape");
    }
    uint32_t unit;
    if (!hex4(unit)) return false;
    // A trailing surrogate has no meaning without a leading one before it.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail_here("invalid unicode code point");
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // Both characters of the second escape must be there before either is consumed, so the error
      // stays on the last digit of the first escape.
      if (i_ + 1 >= text_.size() || text_[i_] != '\\' || text_[i_ + 1] != 'u') {
        return fail_here("lone leading surrogate in hex escape");
      }
      bump();
      bump();
      uint32_t low;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail_here("invalid unicode code point");
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    utf8::append(out, static_cast<char32_t>(unit));
    return true;
  }

  // Copies one raw UTF-8 sequence that starts at a byte >= 0x80, refusing invalid ones.
  bool raw_utf8(std::string& out) {
    const size_t start = i_;
    size_t pos = i_;
    const char32_t cp = utf8::next(text_, pos);
    const size_t len = pos - start;
    // The decoder's replacement character is ambiguous: it also comes back for a U+FFFD properly
    // written in the text. Comparing the source bytes with its encoding tells the two apart.
    const bool replaced = cp == utf8::kReplacement &&
                          text_.substr(start, len) != std::string_view("\xEF\xBF\xBD");
    // Consumed before the check, so an error names the last byte of the refused sequence.
    for (size_t k = 0; k < len; ++k) bump();
    if (replaced) return fail_here("invalid unicode code point");
    out.append(text_.substr(start, len));
    return true;
  }

  // Appends to out without clearing it, so callers pass an empty string. The cursor must be on the
  // opening quote.
  bool string(std::string& out) {
    bump();  // opening quote
    for (;;) {
      if (at_end()) return fail_peek("EOF while parsing a string");
      const unsigned char c = peek();
      if (c == '"') {
        bump();
        return true;
      }
      if (c == '\\') {
        bump();
        if (!escape(out)) return false;
      } else if (c < 0x20) {
        // A raw line feed is refused here too, and consuming it first puts the error at column 0
        // of the next line.
        bump();
        return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      } else if (c >= 0x80) {
        if (!raw_utf8(out)) return false;
      } else {
        out += static_cast<char>(c);
        bump();
      }
    }
  }

  // Requires at least one digit, which is what refuses "-", "1." and "1e". At the end of input the
  // error names the last character read.
  bool digits() {
    if (at_end() || peek() < '0' || peek() > '9') {
      if (!at_end()) bump();
      return fail_here("invalid number");
    }
    while (!at_end() && peek() >= '0' && peek() <= '9') bump();
    return true;
  }

  bool number(Node& out) {
    const size_t start = i_;
    const bool minus = peek() == '-';
    if (minus) bump();
    if (!at_end() && peek() == '0') {
      bump();
      // JSON allows no leading zeros: "01" fails at its second digit, while "0", "0.5" and "0e1"
      // go on.
      if (!at_end() && peek() >= '0' && peek() <= '9') {
        bump();
        return fail_here("invalid number");
      }
    } else if (!digits()) {
      return false;
    }
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      bump();
      if (!digits()) return false;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      bump();
      if (!at_end() && (peek() == '+' || peek() == '-')) bump();
      if (!digits()) return false;
    }
    const std::string_view literal = text_.substr(start, i_ - start);
    // Integers are tried first to keep all 64 bits: 18446744073709551615 stays exact, while
    // 18446744073709551616 does not fit and drops through to the double below. With a minus sign
    // the lower bound is -9223372036854775808.
    if (!is_float) {
      if (!minus) {
        uint64_t v = 0;
        const auto r = std::from_chars(literal.data(), literal.data() + literal.size(), v);
        if (r.ec == std::errc()) {
          out.kind = Kind::integer;
          out.uint = v;
          return true;
        }
      } else {
        int64_t v = 0;
        const auto r = std::from_chars(literal.data(), literal.data() + literal.size(), v);
        if (r.ec == std::errc()) {
          out.kind = Kind::integer;
          if (v == 0) {
            out.uint = 0;  // "-0" is the integer zero
          } else {
            // negative tells readers of the node which field holds the value: sint when set, uint
            // otherwise.
            out.negative = true;
            out.sint = v;
          }
          return true;
        }
      }
      // Too large for 64 bits: kept as a floating value, as strict readers do.
    }
    double d = 0;
    const auto r = std::from_chars(literal.data(), literal.data() + literal.size(), d);
    if (r.ec == std::errc::result_out_of_range) {
      // from_chars also reports underflow this way; only overflow is an error.
      static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
      // strtod_l tells the two cases apart: 1e400 gives infinity and fails, 1e-400 gives a tiny
      // value or zero and is stored as 0. The fixed "C" locale keeps the decimal point a dot
      // whatever the process locale is, and the string copy supplies the terminating null that the
      // view lacks.
      if (std::isinf(strtod_l(std::string(literal).c_str(), nullptr, c_locale))) {
        return fail_here("number out of range");
      }
      d = 0;
    } else if (r.ec != std::errc() || std::isinf(d)) {
      return fail_here("number out of range");
    }
    out.kind = Kind::floating;
    out.number = d;
    return true;
  }

  std::string_view text_;
  size_t max_depth_;
  size_t i_ = 0;
  uint32_t line_ = 1;
  uint32_t col_ = 0;
  std::string error_;
};

// One body serves both nlohmann types, which differ in key order: json sorts its keys,
// ordered_json keeps the order of insertion.
template <class J>
J convert(const Node& node) {
  switch (node.kind) {
    case Kind::null: return J(nullptr);
    case Kind::boolean: return J(node.boolean);
    case Kind::integer: return node.negative ? J(node.sint) : J(node.uint);
    case Kind::floating: return J(node.number);
    case Kind::string: return J(node.text);
    case Kind::array: {
      J out = J::array();
      for (const Node& item : node.items) out.push_back(convert<J>(item));
      return out;
    }
    case Kind::object: {
      J out = J::object();
      // Assigning through the key makes the last of several equal keys win, whereas Node::find
      // returns the first.
      for (size_t k = 0; k < node.items.size(); ++k) out[node.keys[k].text] = convert<J>(node.items[k]);
      return out;
    }
  }
  return J(nullptr);
}

// Expects a fresh out, since it sets just the fields its kind needs. False means that the depth
// limit was passed; out is then partly filled.
bool build(const nlohmann::json& value, Node& out, size_t depth, size_t max_depth) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
    case T::discarded: out.kind = Kind::null; return true;
    case T::boolean: out.kind = Kind::boolean; out.boolean = value.get<bool>(); return true;
    case T::number_unsigned: out.kind = Kind::integer; out.uint = value.get<uint64_t>(); return true;
    // nlohmann may hold non-negative numbers as signed too, for instance one made from an int.
    // They go to uint, so that 5 looks the same here as when it is parsed.
    case T::number_integer: {
      out.kind = Kind::integer;
      const int64_t v = value.get<int64_t>();
      if (v < 0) {
        out.negative = true;
        out.sint = v;
      } else {
        out.uint = static_cast<uint64_t>(v);
      }
      return true;
    }
    case T::number_float: out.kind = Kind::floating; out.number = value.get<double>(); return true;
    case T::string: out.kind = Kind::string; out.text = value.get_ref<const std::string&>(); return true;
    // JSON has no binary type; the bytes are dropped and an empty array stands in their place.
    case T::binary: out.kind = Kind::array; return true;
    case T::array:
      if (depth + 1 > max_depth) return false;
      out.kind = Kind::array;
      out.items.resize(value.size());
      for (size_t k = 0; k < value.size(); ++k) {
        if (!build(value[k], out.items[k], depth + 1, max_depth)) return false;
      }
      return true;
    case T::object:
      if (depth + 1 > max_depth) return false;
      out.kind = Kind::object;
      for (auto it = value.begin(); it != value.end(); ++it) {
        // There is no source text, so the key gets a default position; begin and end of the nodes
        // are likewise left as they were.
        out.keys.push_back(Key{it.key(), Pos{}});
        out.items.emplace_back();
        if (!build(it.value(), out.items.back(), depth + 1, max_depth)) return false;
      }
      return true;
  }
  return true;
}

}  // namespace

// A linear search that returns the first match, or null when the key is absent or the node has no
// keys. The pointer leads into items and is good as long as that vector is unchanged.
const Node* Node::find(std::string_view key) const {
  for (size_t k = 0; k < keys.size(); ++k) {
    if (keys[k].text == key) return &items[k];
  }
  return nullptr;
}

// The text is viewed, not copied, and must stay alive during the call; the strings in the returned
// tree are copies.
Result<Node> parse(std::string_view text, size_t max_depth) { return Parser(text, max_depth).run(); }

std::string with_position(std::string message, Pos pos) {
  if (!pos.known()) return message;
  return message + " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.column);
}

std::string describe(const Node& node) {
  switch (node.kind) {
    case Kind::null: return "null";
    case Kind::boolean: return std::string("boolean `") + (node.boolean ? "true" : "false") + "`";
    case Kind::integer:
      return "integer `" + (node.negative ? std::to_string(node.sint) : std::to_string(node.uint)) + "`";
    case Kind::floating: {
      char buf[64];
      // The shortest form that reads back to the same double takes at most 24 characters, so the
      // buffer cannot run out and the error code needs no check.
      const auto r = std::to_chars(buf, buf + sizeof buf, node.number);
      std::string shown(buf, r.ptr);
      std::string clean;
      for (char c : shown) {
        if (c != '+') clean += c;
      }
      // Keeps a whole floating value distinct from an integer: 1 is shown as 1.0, while 1e+20 has
      // become 1e20 and needs nothing added.
      if (clean.find_first_of(".e") == std::string::npos) clean += ".0";
      return "floating point `" + clean + "`";
    }
    case Kind::string: return "string " + uni::quoted_literal(node.text);
    case Kind::array: return "sequence";
    case Kind::object: return "map";
  }
  return "null";
}

nlohmann::json to_json(const Node& node) { return convert<nlohmann::json>(node); }
nlohmann::ordered_json to_ordered_json(const Node& node) { return convert<nlohmann::ordered_json>(node); }

// Depth is the one reason for failure, and the message carries no position because the value did
// not come from text.
Result<Node> from_json(const nlohmann::json& value, size_t max_depth) {
  Node out;
  if (!build(value, out, 0, max_depth)) return fail("recursion limit exceeded");
  return out;
}

}  // namespace tolva::jsonio
