// The options of one ranked recall and its reference dates: the environment settings of the call
// (read once at the recall entry), the hit limit and the as-of and today day keys. The record
// lives for that one call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include "common/clock.h"
#include "vemo_api/memory_engine.h"
#include "vemora/recall_settings.h"
#include "vemora/services/recall_services.h"

namespace tolva::vemora::recall {

struct RecallOptions : RankedSettings {
  size_t k = 12;
  std::optional<int64_t> query_date_key;      // the query's reference time, from 19000102 on
  std::optional<int64_t> live_date_key;       // today in the local zone, with VEMO_LIVE_NOW on
  std::optional<int64_t> as_of_key;           // the first of the environment's, the query's and the live key

  // VEMO_SER_CAP, else 2: the series quota of most admitting stages.
  unsigned default_series_quota() const { return series_cap.value_or(2); }

  bool as_of_present() const { return as_of_key.has_value(); }
};

// The options of one ranked call: the settings with the query's limit and dates; `clock` gives
// the local date for VEMO_LIVE_NOW.
RecallOptions read_recall_options(const RankedSettings& settings, const RecallQuery& query, const Clock& clock);

// The today key of the later stages: the environment's as-of key, else the query date key, else
// today's date in UTC (19700101 for a clock before 1970). VEMO_LIVE_NOW is not consulted.
int64_t today_key(const RecallOptions& options, const Clock& clock);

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

  const IdSet* topic_filter() const { return topic && !topic->boost ? &topic->other_topics : nullptr; }
  const TopicCtx* topic_boost() const { return topic && topic->boost ? &*topic : nullptr; }
};

RecallViews open_views(Conn& conn, const RecallServices& services, const std::optional<TopicOpts>& topic_opts,
                       bool digest_switch, std::string_view question);

}  // namespace tolva::vemora::recall
