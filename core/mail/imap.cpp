// Tagged IMAP commands with literals, and IMAP string quoting.
#include "mail/imap.h"

#include <charconv>

#include "common/unicode.h"

namespace tolva::mail {

namespace {

std::string_view trim_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

// The command as error texts show it: a LOGIN never with its arguments, and nothing of a
// literal's data.
std::string command_label(std::string_view command) {
  if (uni::ascii_lower(command.substr(0, 6)) == "login " || uni::ascii_lower(command) == "login") return "LOGIN";
  const size_t end = command.find("\r\n");
  return std::string(end == std::string_view::npos ? command : command.substr(0, end));
}

// Collects one response line (and the literal it announces) into the frame, keeping the frame
// within its cap. The trimmed text is returned for the completion check.
class FrameReader {
 public:
  FrameReader(MailTransport& transport, ImapFrame& frame) : transport_(transport), frame_(frame) {}

  Result<std::string_view> next_line() {
    TOLVA_TRY_ASSIGN(std::string raw, read_line_raw(transport_));
    // A line costs its entry besides its bytes: a flood of empty lines would otherwise be held
    // in many times the cap's memory before the cap counted it full.
    TOLVA_TRY(count(raw.size() + sizeof(ImapLine)));
    ImapLine line;
    line.cut = raw.size() >= kLineLimit && raw.back() != '\n';
    line.text = std::string(trim_line_end(raw));
    // A literal's announcement ends its line; a cut line announces none.
    if (auto n = line.cut ? std::nullopt : parse_imap_literal_len(line.text)) {
      if (*n > kLiteralLimit) return fail("вложение/письмо превышает лимит 32 МБ");
      TOLVA_TRY(count(*n));
      std::string data;
      if (auto read = transport_.read_exact(data, static_cast<size_t>(*n)); !read) {
        return fail("чтение тела письма (" + std::to_string(*n) + " Б): " + read.error());
      }
      line.literal = frame_.literals.size();
      frame_.literals.push_back(std::move(data));
    }
    frame_.lines.push_back(std::move(line));
    return std::string_view(frame_.lines.back().text);
  }

 private:
  Status count(uint64_t bytes) {
    total_ += bytes;
    if (total_ > kFrameLimit) return fail("ответ IMAP превышает лимит 64 МБ");
    return ok();
  }

  MailTransport& transport_;
  ImapFrame& frame_;
  uint64_t total_ = 0;
};

enum class Completion { pending, ok, refused };

Completion completion_of(std::string_view line, std::string_view tag) {
  const std::string prefix(tag);
  if (line.starts_with(prefix + " OK")) return Completion::ok;
  if (line.starts_with(prefix + " NO") || line.starts_with(prefix + " BAD")) return Completion::refused;
  return Completion::pending;
}

}  // namespace

std::optional<uint64_t> imap_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<uint64_t> parse_imap_literal_len(std::string_view line) {
  line = trim_line_end(line);
  const size_t open = line.rfind('{');
  if (open == std::string_view::npos || line.empty() || line.back() != '}') return std::nullopt;
  return imap_number(line.substr(open + 1, line.size() - open - 2));
}

std::string imap_quote(std::string_view text) {
  std::string kept;
  bool eight_bit = false;
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') continue;
    eight_bit = eight_bit || static_cast<unsigned char>(c) >= 0x80;
    kept.push_back(c);
  }
  if (eight_bit) return "{" + std::to_string(kept.size()) + "}\r\n" + kept;
  std::string quoted = "\"";
  for (char c : kept) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

Result<ImapFrame> imap_cmd(MailTransport& transport, std::string_view tag, std::string_view command) {
  ImapFrame frame;
  FrameReader reader(transport, frame);
  const std::string label = command_label(command);
  const std::string wire = std::string(tag) + " " + std::string(command) + "\r\n";

  // A CR LF inside the command ends a literal's announcement: the rest goes after the server's
  // continuation request. Lines that come before it are part of the response.
  std::string_view rest = wire;
  for (;;) {
    const size_t line_end = rest.find("\r\n");
    const std::string_view piece = rest.substr(0, line_end + 2);
    if (auto sent = transport.write_all(piece); !sent) return fail("отправка IMAP " + label + ": " + sent.error());
    TOLVA_TRY(transport.flush());
    rest.remove_prefix(piece.size());
    if (rest.empty()) break;

    const uint64_t literal = parse_imap_literal_len(piece).value_or(0);
    for (;;) {
      TOLVA_TRY_ASSIGN(std::string_view line, reader.next_line());
      if (line.starts_with("+")) break;
      switch (completion_of(line, tag)) {
        case Completion::ok: return frame;
        case Completion::refused: return fail("IMAP отказ: " + std::string(line));
        case Completion::pending: break;
      }
    }
    const std::string_view data = rest.substr(0, std::min<uint64_t>(literal, rest.size()));
    if (auto sent = transport.write_all(data); !sent) return fail("отправка IMAP " + label + ": " + sent.error());
    rest.remove_prefix(data.size());
  }

  for (;;) {
    TOLVA_TRY_ASSIGN(std::string_view line, reader.next_line());
    switch (completion_of(line, tag)) {
      case Completion::ok: return frame;
      case Completion::refused: return fail("IMAP отказ: " + std::string(line));
      case Completion::pending: break;
    }
  }
}

std::string_view text_after_literal(const ImapFrame& frame, size_t announcing_line) {
  if (announcing_line + 1 >= frame.lines.size()) return {};
  // How many parentheses the announcing line leaves open; quoted strings do not count.
  auto depth_change = [](std::string_view text, int depth, size_t* close_at) {
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (quoted) {
        if (c == '\\') ++i;
        else if (c == '"') quoted = false;
      } else if (c == '"') {
        quoted = true;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        if (--depth <= 0 && close_at != nullptr) {
          *close_at = i;
          return depth;
        }
      }
    }
    return depth;
  };
  const int open = depth_change(frame.lines[announcing_line].text, 0, nullptr);
  const std::string_view after = frame.lines[announcing_line + 1].text;
  size_t close = after.size();
  if (open > 0) depth_change(after, open, &close);
  return after.substr(0, close);
}

}  // namespace tolva::mail
