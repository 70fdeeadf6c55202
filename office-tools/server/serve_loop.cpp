// Line reading goes through an 8 KiB buffer; a line may be of any length. A line that is not
// valid UTF-8 is answered like any other unreadable line (-32700) and serving goes on.
#include "server/serve_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "common/files.h"
#include "common/json_reader.h"
#include "common/json_write.h"
#include "common/unicode.h"
#include "server/protocol.h"
#include "server/request_id.h"
#include "server/tool_calls.h"

namespace tolva::office_tools {
namespace {

using nlohmann::json;

std::string position_text(std::string_view text, size_t byte_index) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < byte_index && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// The reader's own sentence without its "[json.exception...] parse error at line 1, column 2: "
// preamble.
std::string fault_of(const std::string& what) {
  size_t colon = what.find(": ");
  return colon == std::string::npos ? what : what.substr(colon + 2);
}

// Thrown by the parser's callback at the first value nested deeper than any request needs.
struct NestedTooDeep {};

// A closed or failing output is ignored; serving goes on.
void write_out(int fd, std::string_view bytes) { (void)tolva::write_all(fd, bytes); }


void handle_line(std::string_view raw, int out_fd, const StartupContext& ctx) {
  std::string_view line = raw;
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::optional<json> reply;
  std::optional<std::string> id_text;
  if (!utf8::is_valid(line)) {
    size_t bad = 0;
    for (size_t pos = 0; pos < line.size();) {
      const size_t at = pos;
      if (utf8::next(line, pos) == utf8::kReplacement && line.substr(at, pos - at) != "\xEF\xBF\xBD") {
        bad = at;
        break;
      }
    }
    reply = parse_error_resp("invalid UTF-8 byte" + position_text(line, bad));
  } else {
    std::string_view text = uni::trim(line);
    if (text.empty()) return;
    auto request = parse_request_line(text);
    if (!request) {
      reply = parse_error_resp(request.error());
    } else {
      reply = handle_office_mcp_request(ctx.root, ctx.persona_dir, ctx.persona, *request);
      if (auto id = request->find("id"); reply && request->is_object() && id != request->end() && id->is_number()) {
        id_text = numeric_id_text(text);
      }
    }
  }
  if (!reply) return;
  std::string out = jsonio::write_compact(*reply);
  // A numeric id goes back as the client wrote it, not as the reader's value of it.
  if (id_text) out = with_id_text(std::move(out), *id_text);
  write_out(out_fd, out + "\n");
}

}  // namespace

Result<json> parse_request_line(std::string_view text) {
  // The parser itself keeps its own stack, but copying and destroying a value recurse, so a
  // line of a hundred thousand brackets would overflow the thread's stack further on.
  const auto depth_guard = [](int depth, json::parse_event_t, const json&) {
    if (depth > static_cast<int>(jsonio::kDefaultMaxDepth)) throw NestedTooDeep{};
    return true;
  };
  // The reader takes a NUL byte for the end of its input and would accept what comes before it,
  // while the id scanner reads the whole line; no JSON text holds a raw NUL.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return fail("unexpected NUL byte" + position_text(text, nul));
  }
  try {
    return json::parse(text.begin(), text.end(), depth_guard);
  } catch (const NestedTooDeep&) {
    return fail("recursion limit exceeded (more than " + std::to_string(jsonio::kDefaultMaxDepth) + " levels)" +
                position_text(text, text.size()));
  } catch (const json::parse_error& e) {
    size_t byte = e.byte == 0 ? 0 : e.byte - 1;
    return fail(fault_of(e.what()) + position_text(text, byte));
  } catch (const std::exception& e) {
    return fail(std::string(e.what()) + position_text(text, text.size()));
  }
}

int take_reply_stream() {
  const int replies = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (replies < 0) return STDOUT_FILENO;
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    ::close(replies);
    return STDOUT_FILENO;
  }
  return replies;
}

void serve(int in_fd, int out_fd, const StartupContext& ctx) {
  std::string pending;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(in_fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Input in non-blocking mode with nothing in it yet is no failure: the next request comes.
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_until_ready(in_fd, POLLIN)) continue;
      break;
    }
    if (n == 0) break;
    // Only the new bytes are searched for line ends, so a long line costs linear time.
    size_t search_from = pending.size();
    pending.append(buf, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl = pending.find('\n', search_from); nl != std::string::npos; nl = pending.find('\n', start)) {
      handle_line(std::string_view(pending).substr(start, nl - start), out_fd, ctx);
      start = nl + 1;
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) handle_line(pending, out_fd, ctx);
}

int run_one_shot(const StartupContext& ctx, int out_fd, int err_fd) {
  auto args = parse_request_line(ctx.args_text);
  if (!args) {
    write_out(err_fd, "ошибка разбора --args JSON: " + args.error() + "\n");
    return 2;
  }
  auto outcome = call_office_tool(ctx.root, ctx.persona_dir, ctx.persona, *ctx.call, *args);
  if (!outcome) {
    write_out(err_fd, outcome.error() + "\n");
    return 1;
  }
  write_out(out_fd, *outcome + "\n");
  return 0;
}

}  // namespace tolva::office_tools
