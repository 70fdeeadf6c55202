// A single pass over the text at the top level of one object: strings are stepped over whole
// (escapes included), nesting is counted, and only members of depth one are looked at.
#include "server/request_id.h"

namespace tolva::office_tools {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_number_char(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// The end (one past the closing quote) of the string that opens at `open`.
size_t string_end(std::string_view s, size_t open) {
  size_t p = open + 1;
  while (p < s.size() && s[p] != '"') p += s[p] == '\\' ? 2 : 1;
  return p + 1;
}

struct ValueSpan {
  size_t begin = 0;
  size_t end = 0;
};

// Where the value of the last top-level member named exactly "id" lies.
std::optional<ValueSpan> top_level_id(std::string_view s) {
  std::optional<ValueSpan> found;
  size_t p = 0;
  while (p < s.size() && is_blank(s[p])) ++p;
  if (p >= s.size() || s[p] != '{') return std::nullopt;
  int depth = 0;
  bool expect_key = false;
  for (; p < s.size(); ++p) {
    const char c = s[p];
    if (c == '"') {
      const size_t end = string_end(s, p);
      if (depth == 1 && expect_key && s.substr(p, end - p) == "\"id\"") {
        size_t v = end;
        while (v < s.size() && (is_blank(s[v]) || s[v] == ':')) ++v;
        size_t e = v;
        while (e < s.size() && is_number_char(s[e])) ++e;
        found = ValueSpan{v, e};
      }
      expect_key = false;
      p = end - 1;
    } else if (c == '{' || c == '[') {
      ++depth;
      expect_key = c == '{' && depth == 1;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ',') {
      expect_key = depth == 1;
    }
  }
  return found;
}

}  // namespace

std::optional<std::string> numeric_id_text(std::string_view line) {
  auto span = top_level_id(line);
  if (!span || span->end == span->begin) return std::nullopt;
  return std::string(line.substr(span->begin, span->end - span->begin));
}

std::string with_id_text(std::string reply, std::string_view id_text) {
  auto span = top_level_id(reply);
  if (!span || span->end == span->begin) return reply;
  reply.replace(span->begin, span->end - span->begin, id_text);
  return reply;
}

}  // namespace tolva::office_tools
