// IMAP responses on arbitrary server bytes: the frame collected the way a command's response is
// (lines cut at the line limit, "{n}" literals taking the next n bytes), then read for SEARCH
// results, FETCH summaries (envelope headers in literals, flags, sizes) and the text after each
// literal.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mail/imap.h"
#include "mail/inbox.h"
#include "mail/transport.h"

namespace {

tolva::mail::ImapFrame frame_of(std::string_view bytes) {
  tolva::mail::ImapFrame frame;
  while (!bytes.empty()) {
    const size_t lf = bytes.find('\n');
    const size_t take = std::min({lf == std::string_view::npos ? bytes.size() : lf + 1, tolva::mail::kLineLimit});
    std::string_view raw = bytes.substr(0, take);
    bytes.remove_prefix(take);
    tolva::mail::ImapLine line;
    line.cut = raw.size() >= tolva::mail::kLineLimit && raw.back() != '\n';
    while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.remove_suffix(1);
    line.text = std::string(raw);
    if (auto n = line.cut ? std::nullopt : tolva::mail::parse_imap_literal_len(line.text)) {
      const size_t length = static_cast<size_t>(std::min<uint64_t>(*n, bytes.size()));
      line.literal = frame.literals.size();
      frame.literals.emplace_back(bytes.substr(0, length));
      bytes.remove_prefix(length);
    }
    frame.lines.push_back(std::move(line));
  }
  return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tolva::mail::ImapFrame frame = frame_of(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)tolva::mail::search_uids(frame);
  (void)tolva::mail::summaries_json(tolva::mail::fetch_summaries(frame));
  for (size_t i = 0; i < frame.lines.size(); ++i) {
    if (frame.lines[i].literal) (void)tolva::mail::text_after_literal(frame, i);
  }
  return 0;
}
