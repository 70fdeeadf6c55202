// What the semantic search takes of a query: its word groups (each content word with its stem and
// the stem's loanword variants), the flat list of their terms for the full-text match, and how
// much of the query a candidate's own words cover. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::vemora::sem {

struct QueryTerms {
  std::vector<std::vector<std::string>> groups;  // the query word first; a repeated word repeats its group
  std::vector<std::string> terms;                // every member of every group once, first seen first
};

struct Coverage {
  size_t matched = 0;  // covered groups, repeats counted
  double ratio = 1.0;  // matched / groups; 1.0 without groups
};

// The words that say little about what a query is about.
std::span<const std::string_view> query_filler_words();

// The groups of the query's words of 3 characters or more (or 2 with an ASCII digit) that are
// neither common stop words nor filler words; all its words when that leaves none.
QueryTerms sem_fts_query_groups(std::string_view query);

// The candidate's lower-cased runs of letters and numbers.
std::vector<std::string> candidate_tokens(std::string_view text);

// A group is covered when a token equals one of its members or begins with it.
Coverage coverage(const std::vector<std::vector<std::string>>& groups, std::span<const std::string> tokens);

}  // namespace tolva::vemora::sem
