// Yes-or-no tests that recall asks about the question, single words and candidates: who/what
// questions, file names, task codes, boilerplate name words, whole-word matches, archive series,
// general files, and the rough age in days between two day keys. Pure functions with fixed word
// lists; safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "vemora/recall/candidate.h"

namespace tolva::vemora::recall {

bool is_event_question(std::string_view question);
bool query_names_file(std::string_view question);
bool is_task_code_lower(std::string_view token);
bool is_boilerplate_name_token(std::string_view token);
// No case folding: pass lower-cased texts.
bool matches_at_word_boundary(std::string_view haystack, std::string_view needle, bool end_boundary);
// `name` is compared as given (already lower-case).
bool promise_name_matches(std::string_view first, std::string_view second, std::string_view name);
bool is_archival_series(std::string_view series);
bool is_general_file_node(const N& n);
// Days from `earlier` to `later` on the raw key fields, never negative; 30 when a key is below 1.
int64_t approx_age_days(int64_t earlier, int64_t later);

}  // namespace tolva::vemora::recall
