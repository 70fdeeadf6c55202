// Result admission of one ranked recall: the one step through which every hit enters the output
// list with the tag that names why it was chosen, and the diversity gate it asks. Admission applies
// the exclusions that hold for every hit, holds back general file nodes beyond the file quota and
// lets the gate refuse repeats (same head, a full series, similar words, the same exchange). The
// state belongs to one recall call and its thread.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vemora/recall/candidate.h"
#include "vemora/recall/call_cache.h"
#include "vemora/recall/options.h"

namespace tolva::vemora::recall {

// A word of a text with its hash. Sets are ordered by the hash first, so that sorting and meeting
// them compare integers and look at the words themselves only when two hashes are equal.
struct Word {
  uint64_t hash = 0;
  std::string text;
  auto operator<=>(const Word&) const = default;
};
// Sorted and without repeats, so that two sets meet in one linear walk.
using WordSet = std::vector<Word>;
using ExchangeId = std::pair<std::string, int64_t>;  // (session, the user question that opened it)

struct Fingerprint {
  std::string head;
  WordSet words;
  std::optional<ExchangeId> exchange;
};

// The first 120 characters of the text.
std::string_view head_of(std::string_view text);
// Lower-cased pieces between non-alphanumeric characters, of at least 3 UTF-8 bytes.
WordSet word_set(std::string_view text);
// word_set of a text that is lower-cased already (uni::to_lower), without lowering it again.
WordSet lowered_word_set(std::string_view lowered);
// The Dice coefficient; 0 when both sets are empty.
double similarity(const WordSet& a, const WordSet& b);
// The id of the user question that opened the candidate's exchange (at worst its own id).
int64_t exchange_open_id(Conn& conn, const N& candidate);
// `lowered`, when given, is uni::to_lower of the candidate's text, kept by the caller.
Fingerprint fingerprint(Conn& conn, const N& candidate, bool exchange_on, const std::string* lowered = nullptr);

class DiversityGate {
 public:
  // Records and returns true when the candidate repeats nothing recorded. Conversation turns
  // (source kind "session") share one series, so the per-series cap does not apply to them.
  bool accepts_with_cap(Conn& conn, const N& candidate, unsigned cap, bool exchange_on,
                        const std::string* lowered = nullptr);
  void record(const N& candidate, std::string head, WordSet words, std::optional<ExchangeId> exchange);

 private:
  std::vector<WordSet> word_sets_;
  std::unordered_set<std::string> heads_;
  std::unordered_map<std::string, unsigned> series_counts_;
  std::set<ExchangeId> exchanges_;
};

struct Deferred {
  N candidate;
  std::string tag;
};

class Admission {
 public:
  // The options are copied; the views, and the call's cache when given, must outlive the
  // admission. Without a cache it keeps its own.
  Admission(Conn& conn, RecallOptions options, const RecallViews& views, RecallCache* cache = nullptr);
  Admission(Conn& conn, RecallOptions options, RecallViews&& views, RecallCache* cache = nullptr) = delete;

  // Offers one candidate under a tag with the series quota of this call; the effect is on the
  // output list, the seen set or the deferred files. Callers stop once the list is full.
  void admit_candidate(const N& candidate, std::string_view tag, unsigned series_quota);

  const std::vector<N>& output() const { return output_; }
  std::vector<N>& output() { return output_; }
  const IdSet& seen() const { return seen_; }
  const std::vector<Deferred>& deferred() const { return deferred_; }
  std::vector<Deferred>& deferred() { return deferred_; }
  DiversityGate& gate() { return gate_; }
  void set_file_quota(size_t quota) { file_quota_ = quota; }
  void clear_file_quota() { file_quota_.reset(); }
  // A fresh gate that has recorded every hit of the output list, in order, without tests; used
  // after hits were taken out of the list. The seen set stays as it is.
  void reseed_gate();
  std::string_view marks_list() const { return excluded_marks(options_.historical); }
  unsigned default_series_quota() const { return options_.default_series_quota(); }
  bool exchange_on() const { return options_.exchange; }
  // The call's erased and superseded nodes, and its candidates' lower-cased texts.
  bool erased(int64_t id) { return cache_->erased(conn_, id); }
  bool superseded(int64_t id) { return cache_->superseded(conn_, id); }
  const std::string& lowered(const N& candidate) { return cache_->lowered(candidate); }

 private:
  Conn& conn_;
  RecallOptions options_;
  const RecallViews& views_;
  std::unique_ptr<RecallCache> own_cache_;  // on the heap, so a moved admission keeps pointing at it
  RecallCache* cache_;
  std::vector<N> output_;
  IdSet seen_;
  DiversityGate gate_;
  std::vector<Deferred> deferred_;
  std::optional<size_t> file_quota_;
};

}  // namespace tolva::vemora::recall
