// Reading the hub's event stream and its JSON document form.
#include "agent_link/hub_stream.h"

#include <algorithm>
#include <charconv>

#include "common/crypto.h"
#include "common/json_reader.h"
#include "common/json_write.h"
#include "common/log.h"
#include "common/time_format.h"
#include "common/unicode.h"

namespace tolva::agent_link {

namespace {

const jsonio::Record<A2aStreamItem>& stream_item_reader() {
  static const auto reader = jsonio::Record<A2aStreamItem>("A2aStreamItem")
                                 .defaulted("cursor", &A2aStreamItem::cursor)
                                 .required("envelope", &A2aStreamItem::envelope, envelope_reader())
                                 .array_form(2, 2);
  return reader;
}

// A member of an event object when it is present with the type asked for.
std::optional<std::string> string_member(const jsonio::Node& event, std::string_view key) {
  if (event.kind != jsonio::Kind::object) return std::nullopt;
  const jsonio::Node* member = event.find(key);
  if (!member || member->kind != jsonio::Kind::string) return std::nullopt;
  return member->text;
}

std::optional<uint64_t> whole_member(const jsonio::Node& event, std::string_view key) {
  if (event.kind != jsonio::Kind::object) return std::nullopt;
  const jsonio::Node* member = event.find(key);
  if (!member || member->kind != jsonio::Kind::integer || member->negative) return std::nullopt;
  return member->uint;
}

// Whether a line sets a field of the current event; every other line is ignored.
bool is_event_field(std::string_view line) {
  return line.starts_with("data:") || line.starts_with("event:") || line.starts_with("id:");
}

// How deep a value nests: 0 for a scalar, 1 for "[]". Bounded by the parser's depth limit.
size_t nesting(const jsonio::Node& node) {
  if (node.kind != jsonio::Kind::array && node.kind != jsonio::Kind::object) return 0;
  size_t deepest = 0;
  for (const jsonio::Node& item : node.items) deepest = std::max(deepest, nesting(item));
  return deepest + 1;
}

// The id of an event object that names none: "seq-{position}". Without a position every such
// event would be "seq-0", and the inbox, which keeps one envelope an id, would turn away all but
// the first of them for good; these take a digest of the event as well, the same when the hub
// sends the same event again.
std::string default_event_id(uint64_t seq, const nlohmann::json& event) {
  if (seq != 0) return "seq-" + std::to_string(seq);
  return "seq-0-" + sha256_hex(jsonio::write_compact(event)).substr(0, 16);
}

// Removes every carriage return and line feed at the end.
std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

const jsonio::Record<A2aStreamResponse>& stream_response_reader() {
  static const auto reader = jsonio::Record<A2aStreamResponse>("A2aStreamResponse")
                                 .defaulted("items", &A2aStreamResponse::items, stream_item_reader())
                                 .defaulted("next_cursor", &A2aStreamResponse::next_cursor)
                                 .array_form(0, 2);
  return reader;
}

std::optional<uint64_t> parse_stream_position(std::string_view text) {
  text = uni::trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_event_stream(const std::optional<std::string>& content_type) {
  if (!content_type || content_type->empty()) return false;
  for (char c : *content_type) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte >= 0x7f)) return false;
  }
  return uni::ascii_lower(*content_type).starts_with("text/event-stream");
}

HubStreamReader::HubStreamReader(uint64_t since, const Clock& clock, StreamCaps caps)
    : since_(since), clock_(clock), caps_(caps), next_(since) {}

bool HubStreamReader::feed(std::string_view line) {
  const size_t size = line.size();
  if (!utf8::is_valid(line)) {
    // Only a field it cannot read spoils an event; a comment is ignored whatever its bytes. The
    // line of an event left out is not held, so it counts toward no cap of the pull.
    if (is_event_field(line)) {
      drop_event("в нём строка не в UTF-8");
      return true;
    }
    bytes_ += size;
    return bytes_ <= caps_.pull_bytes;
  }
  line = without_line_end(line);
  // Field names count only in small letters, at the start and right before the colon.
  if (line.starts_with("data:")) return take_data(line.substr(5), size);
  bytes_ += size;
  if (bytes_ > caps_.pull_bytes) return false;
  if (line.empty()) {
    close_event();
    return out_.items.size() < caps_.items;
  }
  if (line.starts_with("event:")) {
    event_name_ = uni::trim(line.substr(6));
  } else if (line.starts_with("id:")) {
    event_id_ = parse_stream_position(line.substr(3));
  }
  return true;
}

bool HubStreamReader::take_data(std::string_view value, size_t line_size) {
  if (drop_reason_) return true;
  if (!data_.empty()) data_.push_back('\n');
  data_.append(uni::trim(value));
  if (data_.size() > caps_.event_bytes) {
    drop_event("его данные длиннее " + std::to_string(caps_.event_bytes) + " байт");
    return true;
  }
  bytes_ += line_size;
  data_line_bytes_ += line_size;
  return bytes_ <= caps_.pull_bytes;
}

void HubStreamReader::drop_event(std::string reason) {
  if (drop_reason_) return;
  drop_reason_ = std::move(reason);
  // Its data is not held, so its lines count toward no cap of the pull.
  bytes_ -= data_line_bytes_;
  data_line_bytes_ = 0;
  std::string().swap(data_);
}

void HubStreamReader::close_event() {
  if (data_.empty() && !drop_reason_) return;
  if (drop_reason_) {
    warn("a2a", "событие потока хаба" + (event_id_ ? " " + std::to_string(*event_id_) : std::string()) +
                    " пропущено: " + *drop_reason_);
  } else if (std::optional<A2aStreamItem> item = item_of_event()) {
    bool taken_before = false;
    if (item->cursor) {
      const uint64_t c = *item->cursor;
      next_ = std::max(next_, c);
      taken_before = c >= 1 && c <= since_;
    }
    if (!taken_before) out_.items.push_back(std::move(*item));
  }
  event_name_.clear();
  event_id_.reset();
  data_.clear();
  data_line_bytes_ = 0;
  drop_reason_.reset();
}

std::optional<A2aStreamItem> HubStreamReader::item_of_event() const {
  if (event_name_.empty() || event_name_ == "a2a.hello") return std::nullopt;
  auto value = jsonio::parse(data_);
  if (!value) return std::nullopt;
  if (auto envelope = read_envelope(*value)) return A2aStreamItem{event_id_, std::move(*envelope)};

  // A hub event object: the envelope is built from its members, the whole object is the body.
  // In the inbox line that body nests one level deeper than here, and the line must read back:
  // one past the reader's limit would break every later poll and append of the inbox.
  if (nesting(*value) >= jsonio::kDefaultMaxDepth) return std::nullopt;
  const uint64_t seq = whole_member(*value, "global_seq").value_or(event_id_.value_or(0));
  A2aEnvelope envelope;
  envelope.v = 1;
  envelope.body = jsonio::to_json(*value);
  envelope.id = string_member(*value, "id").value_or(default_event_id(seq, envelope.body));
  envelope.from = string_member(*value, "from").value_or("unknown");
  envelope.to = string_member(*value, "to").value_or("");
  auto kind = string_member(*value, "kind");
  envelope.kind = kind ? *kind : string_member(*value, "event").value_or("task");
  auto summary = string_member(*value, "summary");
  if (!summary) summary = string_member(*value, "text");
  envelope.summary = utf8::prefix(uni::trim(summary.value_or("")), kSummaryLimit);
  envelope.created_at = string_member(*value, "created_at").value_or(rfc3339_utc_exact(clock_.now()));
  if (!envelope.validate()) return std::nullopt;
  return A2aStreamItem{seq != 0 ? std::optional<uint64_t>(seq) : event_id_, std::move(envelope)};
}

A2aStreamResponse HubStreamReader::finish() && {
  out_.next_cursor = next_;
  return std::move(out_);
}

}  // namespace tolva::agent_link
