// Event recall: when the memory holds a "node_events" table (who did what to which object or
// target; written by no part of this system), its rows may put nodes into the hit list, tagged
// "event", before the fused selection fills it. An event question («кто …») scores whole event
// lines against the question's stems; any other question looks up the objects and targets that
// its capitalised names mention. One recall call's values; caller's connection and thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vemora/recall/admission.h"

namespace tolva::vemora::recall {

struct EventInputs {
  std::string_view question;
  const std::vector<std::string>* stem_terms = nullptr;
  const Candidates* pool = nullptr;
  const IdSet* erased = nullptr;
  bool name_hit = false;
  const TopicService* topics = nullptr;  // asked for stop terms; none: no stop terms
};

// The content terms of the stem terms: those of four or more characters that are neither filler
// words nor the topic threads' stop terms, in order.
std::vector<std::string> event_content_terms(const std::vector<std::string>& stem_terms, const TopicService* topics);

// The event terms of a question: lower-cased capitalised tokens, each preceded by its stem when
// that is long enough; at most 4.
std::vector<std::string> event_terms(std::string_view question);

// Score of an event line: term hits + 3 × name hits; absent when the line is not kept.
std::optional<double> event_line_score(std::string_view line, const std::vector<std::string>& event_terms,
                                       const std::vector<std::string>& content_terms);

// Runs the path the question takes and admits what it finds while the output holds fewer than k.
void event_recall(Conn& conn, const EventInputs& in, const RecallOptions& options, const RecallViews& views,
                  Admission& admission);

}  // namespace tolva::vemora::recall
