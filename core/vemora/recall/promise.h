// Promise recall: for questions about what was promised («что я обещал?», «напомни …») the open
// promises of the memory come into the hits, newest first, at most four, and only those about the
// person the question names when it names one. One recall call's step on the caller's connection
// and thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vemora/recall/admission.h"
#include "vemora/recall/options.h"

namespace tolva::vemora::recall {

// True when the question, fully lower-cased, holds one of the promise trigger words.
bool asks_about_promises(std::string_view question);

// The stem of the question's first capitalised token, lower-cased; absent when it has none.
std::optional<std::string> promised_person_stem(std::string_view question);

// Offers up to four open head promises to the admission under the tag "promise" (series quota 2)
// while the output holds fewer than k + 2 hits. Does nothing for a question without a trigger word.
void promise_stage(Conn& conn, std::string_view question, const RecallOptions& options, const RecallViews& views,
                   Admission& admission);

}  // namespace tolva::vemora::recall
