// The two candidate lanes that need no full-text match: the semantic lane (card and claim matches
// of the semantic service, turned into per-node texts, scores and flags) and the date-window lane
// (head nodes written on the days the question names, ranked by a small score). The date-window
// lane also fixes the final term list that the later full-text stages use. One recall call's
// values; caller's connection and thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vemora/recall/date_windows.h"
#include "vemora/recall/options.h"

namespace tolva::vemora::recall {

struct SemanticLane {
  std::vector<SemMatch> cards;        // at most 6
  std::vector<SemClaimMatch> claims;
  std::unordered_map<int64_t, std::string> text;
  std::unordered_map<int64_t, double> score;
  IdSet card_flagged;
  IdSet claim_flagged;
};

SemanticLane semantic_lane(Conn& conn, const SemanticService& service, std::string_view question,
                           const RecallOptions& options, const RecallViews& views, const EmbedProvider* provider);

struct WindowLane {
  std::vector<DateWindow> windows;
  std::vector<std::string> final_terms;
  std::vector<int64_t> ids;  // at most 120, best first
  IdSet id_set;
};

// The current terms without two-digit numbers, years 19xx/20xx and month words, when the question
// has date windows and anything remains; otherwise the current terms.
std::vector<std::string> drop_date_words(const std::vector<std::string>& current_terms);

WindowLane date_window_lane(Conn& conn, std::string_view question, const std::vector<std::string>& current_terms,
                            const RecallOptions& options, const RecallViews& views);

// The middle day of a three-day window, the day of a one-day window, or the as-of key for a
// two-day window ending on it; −1 otherwise.
int64_t focus_day(const DateWindow& window, std::optional<int64_t> as_of_key);

}  // namespace tolva::vemora::recall
