// Bot-token masking: a single pass that starts a run only where no ASCII letter or digit precedes
// it, so every byte is examined a bounded number of times.
#include "harness/bot_token.h"

#include "harness/redaction.h"

namespace tolva::harness {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_alnum(char c) { return is_ascii_digit(c) || is_ascii_letter(c); }
bool is_token_tail_char(char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether a token-shaped run may begin at `p` (which holds a digit).
bool may_start_run(std::string_view text, size_t p) {
  if (p == 0 || !is_ascii_alnum(text[p - 1])) return true;
  if (p < 3) return false;
  if (ascii_lower(text[p - 3]) != 'b' || ascii_lower(text[p - 2]) != 'o' || ascii_lower(text[p - 1]) != 't') {
    return false;
  }
  return p == 3 || !is_ascii_alnum(text[p - 4]);
}

// Length of the token-shaped run at `p`, or 0 when there is none.
size_t token_run_length(std::string_view text, size_t p) {
  size_t digits = 0;
  while (p + digits < text.size() && is_ascii_digit(text[p + digits]) && digits <= 12) ++digits;
  if (digits < 6 || digits > 12) return 0;
  size_t colon = p + digits;
  if (colon >= text.size() || text[colon] != ':') return 0;
  size_t end = colon + 1;
  while (end < text.size() && is_token_tail_char(text[end])) ++end;
  if (end - (colon + 1) < 28) return 0;
  return end - p;
}

}  // namespace

std::string redact_bot_token(std::string_view text, std::string_view known_token) {
  std::string first = redact_known_secret(text, known_token, kBotTokenMarker);
  std::string_view s = first;
  std::string out;
  out.reserve(s.size());
  for (size_t p = 0; p < s.size();) {
    if (is_ascii_digit(s[p]) && may_start_run(s, p)) {
      if (size_t run = token_run_length(s, p); run > 0) {
        out.append(kBotTokenMarker);
        p += run;
        continue;
      }
    }
    out.push_back(s[p]);
    ++p;
  }
  return out;
}

}  // namespace tolva::harness
