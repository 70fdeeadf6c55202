// The envelope: the one message record of the agent-to-agent link, as personas keep it in their
// box files, hand it to the page and receive it from the hub. Making, validating, writing and
// reading envelopes are pure functions of their inputs (and of the clock and the system's random
// source when one is made); safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "common/json_reader.h"
#include "common/json_record.h"
#include "common/result.h"

namespace tolva::agent_link {

// The longest summary, in characters (Unicode scalar values).
inline constexpr size_t kSummaryLimit = 280;

struct A2aEnvelope {
  uint8_t v = 1;
  std::string id;
  std::string from;
  std::string to;
  std::string kind;
  std::string summary;
  nlohmann::json body;  // any value; null when absent
  std::string created_at;

  // A new envelope: id "{milliseconds}-{random u32}", the four texts trimmed, created_at the
  // clock's time in RFC 3339 with "+00:00"; fails with the validation message.
  static Result<A2aEnvelope> create(std::string_view from, std::string_view to, std::string_view kind,
                                    std::string_view summary, nlohmann::json body,
                                    const Clock& clock = system_clock());

  // "неподдерживаемая версия конверта A2A: {v}", "поля id, from и to в A2A-конверте обязательны"
  // (empty after trimming), "summary A2A-конверта превышает 280 символов", in that order.
  Status validate() const;

  friend bool operator==(const A2aEnvelope&, const A2aEnvelope&) = default;
};

// The record description: the eight keys in order, all but `body` required, any other key
// refused; also an array of exactly eight values.
const jsonio::Record<A2aEnvelope>& envelope_reader();

// Reads one envelope from JSON text (errors end with the line and column) or from a parsed
// value; nothing is validated.
Result<A2aEnvelope> read_envelope(std::string_view text);
Result<A2aEnvelope> read_envelope(const jsonio::Node& node);

// The JSON form, written by the record description: the eight keys in declared order, the keys
// inside `body` in byte order.
nlohmann::ordered_json envelope_json(const A2aEnvelope& envelope);
// The same as one compact line without its line feed.
std::string write_envelope(const A2aEnvelope& envelope);

}  // namespace tolva::agent_link
