// The options of one ranked recall and its reference dates: the environment switches and numbers
// that tune the call, the hit limit, the exclusions, and the as-of and today day keys. Read afresh
// on every call (a change in the environment takes effect on the next recall); the record lives
// for that one call. Reading never fails: anything malformed takes its default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include "common/clock.h"
#include "vemo_api/memory_engine.h"
#include "vemora/services/recall_services.h"

namespace tolva::vemora::recall {

// Default-on switch: off exactly when the value, trimmed and ASCII-lowercased, is "0", "no",
// "off" or "false"; unset, empty or not valid UTF-8 is on.
bool default_on_switch(const char* name);
// Opt-in switch: on exactly when the trimmed, ASCII-lowercased value is "1", "on", "yes" or "true".
bool opt_in_switch(const char* name);
// A floating-point option; absent when unset, unparsable or not finite ("inf", "nan"). `trimmed`
// trims white space first; otherwise the value must be the number alone.
std::optional<double> env_float(const char* name, bool trimmed);
// A 32-bit floating-point option: env_float, and absent too when the value lies beyond the float
// range (1e300 would overflow the conversion).
std::optional<float> env_float32(const char* name, bool trimmed);
// An unsigned option read without trimming: an optional "+" and decimal digits, nothing else;
// absent when unset, malformed or out of range.
std::optional<uint64_t> env_unsigned(const char* name);
// VEMO_NAME_IDF_MAX_DF: used only when 0 < value ≤ 1, else 0.15.
double name_idf_max_df();

struct RecallOptions {
  size_t k = 12;
  std::optional<size_t> snippet_width;        // VEMO_SNIPPET_CHARS, 40 … 16000
  std::optional<std::string> as_of_text;      // VEMO_ASOF_TS of at least 10 bytes, as given
  std::optional<int64_t> env_as_of_key;       // the date of VEMO_ASOF_TS, not range-checked
  std::optional<int64_t> query_date_key;      // the query's reference time, from 19000102 on
  std::optional<int64_t> live_date_key;       // today in the local zone, with VEMO_LIVE_NOW on
  std::optional<int64_t> as_of_key;           // the first of the three above
  std::unordered_set<std::string> excluded_sessions;
  IdSet excluded_ids;
  std::optional<unsigned> series_cap;         // VEMO_SER_CAP, 1 … 32
  bool historical = false;                    // VEMO_HISTORICAL
  bool filler_stop = true;                    // VEMO_FILLER_STOP
  bool semantic = true;                       // VEMO_SEM
  bool temporal_window = true;                // VEMO_TEMPORAL_WINDOW
  bool two_anchor = true;                     // VEMO_TWO_ANCHOR
  float vec_simcut = 0.32f;                   // VEMO_VEC_SIMCUT, not trimmed
  double vec_k = 60.0;                        // VEMO_VEC_K, not trimmed; 60 unless above 0
  double vec_mult = 1.0;                      // VEMO_VEC_MULT, not trimmed
  bool file_cap = true;                       // VEMO_FILE_CAP
  bool exchange = false;                      // VEMO_EXCHANGE
  bool native_events = true;                  // VEMO_NATIVE_EVENTS
  std::optional<uint64_t> event_slots;        // VEMO_EVENT_SLOTS: "+" and digits only
  bool sem_lens = false;                      // VEMO_SEM_LENS
  std::optional<double> halflife_days;        // VEMO_RECENCY_HALFLIFE_DAYS, above 0
  bool debug = false;                         // VEMO_DEBUG set to any readable value

  // VEMO_SER_CAP, else 2: the series quota of most admitting stages.
  unsigned default_series_quota() const { return series_cap.value_or(2); }

  bool as_of_present() const { return as_of_key.has_value(); }
};

// Every option of one call; `clock` gives the local date for VEMO_LIVE_NOW.
RecallOptions read_recall_options(const RecallQuery& query, const Clock& clock);

// The today key of the later stages: the environment's as-of key, else the query date key, else
// today's date in UTC (19700101 for a clock before 1970). VEMO_LIVE_NOW is not consulted.
int64_t today_key(const RecallOptions& options, const Clock& clock);

// The date of the first ten bytes of an as-of text: bytes 0–3, 5–6 and 8–9 as signed decimals;
// absent when one does not parse or a cut falls inside a character.
std::optional<int64_t> as_of_key_of(std::string_view text);
// The query's reference time: its first ten bytes without "-", valid from 19000102.
std::optional<int64_t> query_date_key_of(std::string_view text);

// The mark list of recall's node queries: "('erased')" in historical mode, else
// "('superseded','erased')".
std::string_view excluded_marks(bool historical);

// The context views of one call: the digest view (with the digest switch on) and the topic
// context (when topic options are given), with the filter or boost role the topic mode gives.
struct RecallViews {
  std::optional<PackView> digest;
  std::optional<TopicCtx> topic;

  const IdSet* topic_filter() const { return topic && !topic->boost ? &topic->other_topic : nullptr; }
  const TopicCtx* topic_boost() const { return topic && topic->boost ? &*topic : nullptr; }
};

RecallViews open_views(Conn& conn, const RecallServices& services, const std::optional<TopicOpts>& topic_opts,
                       bool digest_switch, std::string_view question);

}  // namespace tolva::vemora::recall
