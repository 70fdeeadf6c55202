// The environment options of one recall: every VEMO_* variable that the recall entry, the ranked
// road and the recent-window road read, read once when the call begins and fixed for the rest of
// it, so a change in the environment takes effect on the next call and never halfway through one.
// Also the rules that turn a variable's text into a value. Reading never fails: anything
// malformed takes its default. Plain values, copied freely; reading them is safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include "vemora/context/recent_window.h"
#include "vemora/services/recall_services.h"

namespace tolva::vemora {

// The mode word of a variable: trimmed of white space, ASCII letters lowered; absent when unset,
// not valid UTF-8 or blank.
std::optional<std::string> env_mode(const char* name);
// "0", "no", "off", "false": a mode word that switches an option off.
bool is_off_word(std::string_view mode);
// "1", "on", "yes", "true": a mode word that switches an option on.
bool is_on_word(std::string_view mode);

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
// The variable split at commas and line feeds, items trimmed, empty items dropped.
std::set<std::string> env_list(const char* name);

// The date of the first ten bytes of an as-of text: bytes 0–3, 5–6 and 8–9 as signed decimals;
// absent when one does not parse or a cut falls inside a character.
std::optional<int64_t> as_of_key_of(std::string_view text);

// The ranked road's options (the recall core and its stages).
struct RankedSettings {
  std::optional<size_t> snippet_width;        // VEMO_SNIPPET_CHARS, trimmed, 40 … 16000
  std::optional<std::string> as_of_text;      // VEMO_ASOF_TS of at least 10 bytes, as given
  std::optional<int64_t> env_as_of_key;       // the date of VEMO_ASOF_TS, not range-checked
  bool live_now = false;                      // VEMO_LIVE_NOW
  std::unordered_set<std::string> excluded_sessions;  // VEMO_EXCLUDE_SESSIONS
  IdSet excluded_ids;                         // VEMO_EXCLUDE_IDS, split at commas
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
  bool coverage = true;                       // VEMO_COVERAGE
  double name_idf_max_df = 0.15;              // VEMO_NAME_IDF_MAX_DF, used when 0 < value ≤ 1
  bool head_decay_floor = false;              // VEMO_HEAD_DECAY_MODE "combo_floor"
  double slow_alpha = 0.15;                   // VEMO_HEAD_SLOW_ALPHA, clamped to [0, 1]
  double slow_halflife_days = 365.0;          // VEMO_HEAD_SLOW_HL_DAYS, above 0
  float vec_confident = 0.42f;                // VEMO_VEC_CONFIDENT, not trimmed
  std::optional<uint64_t> file_vec_slots;     // VEMO_FILE_VEC_SLOTS, not trimmed (default by k)
  float file_vec_min_sim = 0.35f;             // VEMO_FILE_VEC_MIN_SIM, not trimmed
  bool fill_budget = false;                   // VEMO_FILL_BUDGET
};

// The recent-window road's options. It reads some of the ranked road's variables by rules of its
// own: the id list splits at line feeds too, the snippet width is not trimmed and defaults to 160.
struct RecentSettings {
  bool historical = false;                    // VEMO_HISTORICAL
  IdSet excluded_ids;                         // VEMO_EXCLUDE_IDS, split at commas and line feeds
  std::set<std::string> excluded_sessions;    // VEMO_EXCLUDE_SESSIONS
  size_t snippet_chars = 160;                 // VEMO_SNIPPET_CHARS, 40 … 16000
  // VEMO_ASOF_TS as set, unchecked: it fixes the reference clock and bounds the windows (RefClock).
  std::optional<std::string> as_of_ts;
};

struct RecallSettings {
  std::optional<context::RecentWindow> recent_window;  // VEMO_RECENT
  bool recent_route = true;                             // VEMO_RECENT_ROUTE
  std::optional<TopicOpts> topics;                      // TopicOpts::from_env
  bool digest = false;                                  // digest_enabled_from_env (VEMO_PACK)
  RankedSettings ranked;
  RecentSettings recent;
};

// Every option of one recall, read from the process environment.
RecallSettings read_recall_settings();

}  // namespace tolva::vemora
