// What the hub's event stream yields: items of a stream position and an envelope, and the
// position to continue from. The hub answers either as a server-sent event stream, which
// HubStreamReader turns into items line by line, or as one JSON document read with
// `stream_response_reader`. A reader belongs to one pull on one thread; the rest is pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_link/envelope.h"
#include "common/clock.h"
#include "common/json_record.h"

namespace tolva::agent_link {

struct A2aStreamItem {
  std::optional<uint64_t> cursor;
  A2aEnvelope envelope;
};

struct A2aStreamResponse {
  std::vector<A2aStreamItem> items;
  std::optional<uint64_t> next_cursor;
};

// The JSON document form: unknown keys ignored, a key given twice refused, envelopes read
// strictly; each record also as an array of its fields.
const jsonio::Record<A2aStreamResponse>& stream_response_reader();

// An unsigned decimal with an optional leading "+", after trimming; nothing when empty, not a
// number or past 64 bits.
std::optional<uint64_t> parse_stream_position(std::string_view text);

// True when the answer's content type names an event stream ("text/event-stream" in any case,
// parameters allowed); a missing, empty or non-visible-ASCII type means a JSON document.
bool is_event_stream(const std::optional<std::string>& content_type);

// What one pull takes at most. An event whose data passes its cap is left out, as is one with a
// field line that is not UTF-8 (the hub sends such an event again at every pull, so stopping at it
// would hold back every event after it; a comment line that is not UTF-8 is ignored like any
// other); at the pull's byte or item cap the event reader stops as at the end of its window; a
// JSON document over its limit fails.
struct StreamCaps {
  size_t event_bytes = 1024 * 1024;     // data of one event
  size_t pull_bytes = 10 * 1024 * 1024;  // lines of the whole pull; a longer line is cut to it
  size_t items = 1000;
  size_t document_bytes = 10 * 1024 * 1024;
};

class HubStreamReader {
 public:
  explicit HubStreamReader(uint64_t since, const Clock& clock = system_clock(), StreamCaps caps = {});

  // Takes one line of the body (its line feed may be on it); false when reading must stop: the
  // pull's byte or item cap reached.
  bool feed(std::string_view line);

  // The items in arrival order and the running position, never below `since`. Events whose
  // closing blank line did not come are dropped.
  A2aStreamResponse finish() &&;

 private:
  // A data line's value; false when the pull's byte cap is reached.
  bool take_data(std::string_view value, size_t line_size);
  // Leaves the current event out (once; the first reason is kept) and lets go of its data.
  void drop_event(std::string reason);
  void close_event();
  std::optional<A2aStreamItem> item_of_event() const;

  uint64_t since_;
  const Clock& clock_;
  StreamCaps caps_;
  std::string event_name_;
  std::optional<uint64_t> event_id_;
  std::string data_;
  size_t data_line_bytes_ = 0;  // the lines of the current event's data, as counted in bytes_
  std::optional<std::string> drop_reason_;  // why the current event is left out, when it is
  uint64_t next_ = 0;
  size_t bytes_ = 0;
  A2aStreamResponse out_;
};

}  // namespace tolva::agent_link
