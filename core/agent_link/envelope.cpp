// Making, validating and the JSON form of envelopes.
#include "agent_link/envelope.h"

#include <chrono>
#include <cstring>

#include "common/crypto.h"
#include "common/json_write.h"
#include "common/time_format.h"
#include "common/unicode.h"

namespace tolva::agent_link {

namespace {

// Builds envelopes from caller texts, checks them, and maps them to and from JSON through one
// shared record description, so reading and writing agree on the keys. An envelope from `create`
// has passed `validate`, but one that was read has not, so a caller that needs the rules must run
// `validate` itself.
Result<uint32_t> random_u32() {
  auto bytes = random_bytes(sizeof(uint32_t));
  if (!bytes) return fail("системный CSPRNG недоступен: " + bytes.error());
  uint32_t value = 0;
  std::memcpy(&value, bytes->data(), sizeof value);
  return value;
}

}  // namespace

Result<A2aEnvelope> A2aEnvelope::create(std::string_view from, std::string_view to, std::string_view kind,
                                        std::string_view summary, nlohmann::json body, const Clock& clock) {
  const int64_t millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
  TOLVA_TRY_ASSIGN(const uint32_t random, random_u32());
  A2aEnvelope envelope;
  // At 1700000000123 ms with random value 42 the id is "1700000000123-42"; the random half keeps
  // apart envelopes made in the same millisecond.
  envelope.id = std::to_string(millis) + "-" + std::to_string(random);
  envelope.from = uni::trim(from);
  envelope.to = uni::trim(to);
  envelope.kind = uni::trim(kind);
  envelope.summary = uni::trim(summary);
  // The clock is read a second time here, so this time can differ slightly from the milliseconds
  // in the id.
  envelope.created_at = rfc3339_utc_exact(clock.now());
  envelope.v = 1;
  envelope.body = std::move(body);
  TOLVA_TRY(envelope.validate());
  return envelope;
}

// `kind` may be blank and so may `summary`; `send_envelope` turns a failure here into a refusal
// without sending anything.
Status A2aEnvelope::validate() const {
  if (v != 1) return fail("неподдерживаемая версия конверта A2A: " + std::to_string(v));
  if (uni::is_blank(id) || uni::is_blank(from) || uni::is_blank(to)) {
    return fail("поля id, from и to в A2A-конверте обязательны");
  }
  // Counts characters, not bytes: 280 Cyrillic letters take 560 bytes in UTF-8 and still pass.
  if (utf8::decoded_length(summary) > kSummaryLimit) return fail("summary A2A-конверта превышает 280 символов");
  return ok();
}

const jsonio::Record<A2aEnvelope>& envelope_reader() {
  // Built once, on the first call, and kept for the whole run, so `stream_item_reader` can nest it
  // by reference.
  static const auto reader = jsonio::Record<A2aEnvelope>("A2aEnvelope")
                                 .required("v", &A2aEnvelope::v)
                                 .required("id", &A2aEnvelope::id)
                                 .required("from", &A2aEnvelope::from)
                                 .required("to", &A2aEnvelope::to)
                                 .required("kind", &A2aEnvelope::kind)
                                 .required("summary", &A2aEnvelope::summary)
                                 .defaulted("body", &A2aEnvelope::body)
                                 .required("created_at", &A2aEnvelope::created_at)
                                 .refuse_unknown()
                                 .array_form(8, 8);
  return reader;
}

Result<A2aEnvelope> read_envelope(std::string_view text) { return envelope_reader().read_text(text); }

// `item_of_event` tries this on an already parsed event and builds an envelope from its members
// when it fails.
Result<A2aEnvelope> read_envelope(const jsonio::Node& node) { return envelope_reader().read_node(node); }

// The body is a nlohmann::json, which keeps object keys sorted; its written copy keeps that order.
nlohmann::ordered_json envelope_json(const A2aEnvelope& envelope) { return envelope_reader().write(envelope); }

std::string write_envelope(const A2aEnvelope& envelope) { return jsonio::write_compact(envelope_json(envelope)); }

}  // namespace tolva::agent_link
