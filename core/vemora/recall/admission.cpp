// Diversity gate and result admission. Admission runs its in-memory refusals (exclusions,
// redaction, topic, digest, tier, seen) before the two mark queries, so that most repeated
// candidates are not looked up in the mark sets; the order of refusals is otherwise the documented
// one and the outcome is the same.
#include "vemora/recall/admission.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

#include "common/unicode.h"
#include "vemora/lexicon/chars.h"
#include "vemora/recall/word_tests.h"

namespace tolva::vemora::recall {

namespace {

// Decides which ranked candidates enter the output list of one recall. admit_candidate runs its
// refusals first, then sets surplus general files aside, and asks the gate last. The gate compares
// a candidate's head, series count, word set and exchange with those it has recorded, and records
// the candidate in the same call that accepts it. Similarity needs both word sets sorted and
// without repeats, which lowered_word_set provides. reseed_gate rebuilds the gate's records from
// the output list.
constexpr std::string_view kOpenerNear =
    "SELECT id FROM nodes WHERE id BETWEEN ?1 AND ?2 AND session_ref=?3 AND author_role='user' AND "
    "origin_tier='head'\nORDER BY id DESC LIMIT 1";
// Has no lower bound on the id, so it also reaches an opener that lies too far back for the near
// query.
constexpr std::string_view kOpenerSeries =
    "SELECT id FROM nodes WHERE series=?1 AND session_ref=?1 AND id <= ?2 AND author_role='user' AND "
    "origin_tier='head'\nORDER BY id DESC LIMIT 1";

// A failed statement, an empty result and a null id all give nullopt, so a database error sends
// the caller on to its next fallback instead of stopping the recall.
std::optional<int64_t> first_id(Result<Stmt> stmt) {
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row || stmt->is_null(0)) return std::nullopt;
  return stmt->int64(0);
}

}  // namespace

std::string_view head_of(std::string_view text) { return utf8::prefix(text, 120); }

WordSet word_set(std::string_view text) { return lowered_word_set(uni::to_lower(text)); }

// The lowered text is valid UTF-8 (to_lower writes it), so each piece is its own bytes.
WordSet lowered_word_set(std::string_view lowered) {
  WordSet out;
  size_t start = 0;
  size_t pos = 0;
  auto flush = [&](size_t end) {
    // Counts bytes, not characters: in "a big-cat" the piece "a" is dropped, while "big" and "cat"
    // are kept.
    if (end - start < 3) return;
    std::string_view word = lowered.substr(start, end - start);
    out.push_back({std::hash<std::string_view>{}(word), std::string(word)});
  };
  while (pos < lowered.size()) {
    // next() moves pos past the character, so its start is kept here: the word ends before the
    // separator and the next one starts after it.
    size_t at = pos;
    if (!uni::is_alphanumeric(utf8::next(lowered, pos))) {
      flush(at);
      start = pos;
    }
  }
  // The last word has no separator behind it to flush it.
  flush(lowered.size());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

double similarity(const WordSet& a, const WordSet& b) {
  if (a.empty() && b.empty()) return 0.0;
  size_t shared = 0;
  for (auto i = a.begin(), j = b.begin(); i != a.end() && j != b.end();) {
    // Must follow the same order as Word's comparison, hash first and then text, or the walk would
    // step past shared words. Sets of 4 and 4 words sharing 3 give 2 * 3 / 8 = 0.75.
    const int order = i->hash != j->hash ? (i->hash < j->hash ? -1 : 1) : i->text.compare(j->text);
    if (order == 0) ++shared;
    if (order <= 0) ++i;
    if (order >= 0) ++j;
  }
  return 2.0 * static_cast<double>(shared) / static_cast<double>(a.size() + b.size());
}

int64_t exchange_open_id(Conn& conn, const N& c) {
  if (c.author_role && *c.author_role == "user" && c.origin_tier == "head") return c.id;
  // The test keeps the subtraction from overflowing near the smallest id. Id 1000 searches from
  // 744; id 100 gives -156, which the next line raises to 1.
  int64_t from = c.id < std::numeric_limits<int64_t>::min() + 256 ? std::numeric_limits<int64_t>::min() : c.id - 256;
  from = std::max<int64_t>(from, 1);
  if (auto stmt = conn.cached(kOpenerNear)) {
    stmt->bind(1, from).bind(2, c.id).bind(3, c.session_ref);
    if (auto id = first_id(std::move(stmt))) return *id;
  }
  // The unbounded search runs only when the near one found nothing and the node's series is its
  // session.
  if (c.series == c.session_ref) {
    if (auto stmt = conn.cached(kOpenerSeries)) {
      stmt->bind(1, c.session_ref).bind(2, c.id);
      if (auto id = first_id(std::move(stmt))) return *id;
    }
  }
  return c.id;
}

Fingerprint fingerprint(Conn& conn, const N& c, bool exchange_on, const std::string* lowered) {
  Fingerprint f{std::string(head_of(c.text)), lowered ? lowered_word_set(*lowered) : word_set(c.text), std::nullopt};
  // Finding the opener can cost two queries, so it is skipped when the exchange test is off or the
  // node has no session.
  if (exchange_on && !c.session_ref.empty()) f.exchange = ExchangeId{c.session_ref, exchange_open_id(conn, c)};
  return f;
}

bool DiversityGate::accepts_with_cap(Conn& conn, const N& c, unsigned cap, bool exchange_on,
                                     const std::string* lowered) {
  std::string head(head_of(c.text));
  // The head and series tests come before the fingerprint because they need neither a word set nor
  // a query.
  if (heads_.contains(head)) return false;
  if (c.source_kind != "session") {
    auto it = series_counts_.find(c.series);
    unsigned count = it == series_counts_.end() ? 0 : it->second;
    if (count >= cap) return false;
  }
  Fingerprint f = fingerprint(conn, c, exchange_on, lowered);
  // Two texts without any counted words score 0, so they are not refused as similar here.
  for (const auto& seen : word_sets_) {
    if (similarity(f.words, seen) >= 0.75) return false;
  }
  if (f.exchange && exchanges_.contains(*f.exchange)) return false;
  // Recording comes after the last test, so a refused candidate leaves no trace in the gate.
  record(c, std::move(head), std::move(f.words), std::move(f.exchange));
  return true;
}

void DiversityGate::record(const N& c, std::string head, WordSet words, std::optional<ExchangeId> exchange) {
  heads_.insert(std::move(head));
  ++series_counts_[c.series];
  word_sets_.push_back(std::move(words));
  if (exchange) exchanges_.insert(std::move(*exchange));
}

// cache_ may read own_cache_, so own_cache_ must stay declared before it in the class.
Admission::Admission(Conn& conn, RecallOptions options, const RecallViews& views, RecallCache* cache)
    : conn_(conn),
      options_(std::move(options)),
      views_(views),
      own_cache_(cache ? nullptr : std::make_unique<RecallCache>()),
      cache_(cache ? cache : own_cache_.get()) {}

void Admission::reseed_gate() {
  gate_ = DiversityGate{};
  for (const N& hit : output_) {
    Fingerprint f = fingerprint(conn_, hit, options_.exchange, &lowered(hit));
    gate_.record(hit, std::move(f.head), std::move(f.words), std::move(f.exchange));
  }
}

void Admission::admit_candidate(const N& c, std::string_view tag, unsigned series_quota) {
  if (options_.excluded_ids.contains(c.id)) return;
  if (options_.excluded_sessions.contains(c.session_ref) || options_.excluded_sessions.contains(c.series)) return;
  if (c.text == "[REDACTED_BY_OWNER]") return;
  if (const IdSet* topic = views_.topic_filter(); topic && topic->contains(c.id)) return;
  if (views_.digest) {
    if (views_.digest->node_ids.contains(c.id)) return;
    if (tag == "event" && views_.digest->other_ids.contains(c.id)) return;
  }
  // Only these three tags refuse nodes of tier "arm"; under another tag such a node goes on to the
  // later tests.
  if ((tag == "event" || tag == "kernel" || tag == "file-vec") && c.origin_tier == "arm") return;
  if (seen_.contains(c.id)) return;
  if (erased(c.id)) return;
  bool superseded = this->superseded(c.id);
  if (superseded && !options_.historical) return;

  // Runs before the gate, so a deferred file is neither recorded nor marked as seen and can be
  // offered again later. The "kernel" tag is exempt from the quota.
  if (tag != "kernel" && file_quota_ && is_general_file_node(c)) {
    size_t files = std::count_if(output_.begin(), output_.end(), [](const N& n) { return is_general_file_node(n); });
    if (files >= *file_quota_) {
      // A file offered again is deferred once and keeps the tag of its first offer.
      bool already = std::any_of(deferred_.begin(), deferred_.end(), [&](const Deferred& d) { return d.candidate.id == c.id; });
      if (!already) deferred_.push_back({c, std::string(tag)});
      return;
    }
  }
  // Acceptance has already recorded the candidate, so no refusal may follow this line, or the gate
  // would block repeats of a hit that is not in the output.
  if (!gate_.accepts_with_cap(conn_, c, series_quota, options_.exchange, &lowered(c))) return;
  seen_.insert(c.id);
  N copy = c;
  copy.tags.emplace_back(tag);
  if (superseded && std::find(copy.tags.begin(), copy.tags.end(), "historical:superseded") == copy.tags.end()) {
    copy.tags.emplace_back("historical:superseded");
  }
  output_.push_back(std::move(copy));
}

}  // namespace tolva::vemora::recall
