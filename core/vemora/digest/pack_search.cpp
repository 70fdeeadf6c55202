// Searching the pack's digests.
#include "vemora/digest/pack_search.h"

#include <algorithm>
#include <set>

#include "common/unicode.h"
#include "vemora/digest/group_builder.h"
#include "vemora/digest/pack_store.h"
#include "vemora/recall/fts_search.h"
#include "vemora/recall/text_rules.h"

namespace tolva::vemora::digest {

namespace {

// Turns the query's word groups into one full-text expression, takes candidate digests from the
// pack in bm25 order, then ranks them again by its own count of covered groups. Both steps use the
// same minimum term length, but the count looks only at the start of each text, so a matched row
// can still be dropped. A failed read ends the search with the hits gathered so far.
constexpr size_t kMinTermChars = 3;
constexpr size_t kCoveredPrefixChars = 900;

// bm25 gives better matches smaller values, so ascending order puts the best first; the id settles
// ties and keeps the LIMIT cut repeatable.
constexpr std::string_view kSearchSql =
    "SELECT d.id, d.anchor_id, d.session_ref, d.topic_no, d.n_src, d.text, d.last_at\n"
    "             FROM digest_fts f JOIN digests d ON d.id=f.rowid\n"
    "             WHERE digest_fts MATCH ?1 ORDER BY bm25(digest_fts), d.id LIMIT ?2";

bool long_enough(const std::string& term) { return utf8::length(term) >= kMinTermChars; }

// Every long enough alternative, each a quoted prefix query without its own double quotes.
std::string match_expression(const std::vector<std::vector<std::string>>& groups) {
  std::vector<std::string> terms;
  for (const auto& group : groups) {
    for (const auto& term : group) {
      if (long_enough(term)) terms.push_back(term);
    }
  }
  return recall::match_expression(terms, true);
}

// Fetches a surplus because coverage can reorder the bm25 list: k = 10 reads up to 64 rows, k =
// 100 up to 256. From 256 on the limit is k itself.
int64_t fetch_limit(size_t k) {
  if (k <= 16) return 64;
  if (k <= 256) return 256;
  return static_cast<int64_t>(k);
}

// The words of a digest's first characters and of their stems, lower-cased.
std::set<std::string, std::less<>> digest_tokens(std::string_view text) {
  std::vector<std::string> runs =
      recall::char_runs(uni::to_lower(search_text(utf8::prefix(text, kCoveredPrefixChars))), uni::is_alphanumeric);
  return {std::make_move_iterator(runs.begin()), std::make_move_iterator(runs.end())};
}

// Whether some token starts with the term: the first token not below it in byte order is the
// one to look at.
bool starts_a_token(const std::set<std::string, std::less<>>& tokens, std::string_view term) {
  // With tokens "tea", "team" and "tree", "te" lands on "tea" and matches; "to" lands on "tree",
  // which proves that no token starts with it.
  auto it = tokens.lower_bound(term);
  return it != tokens.end() && it->starts_with(term);
}

unsigned covered_groups(const std::vector<std::vector<std::string>>& groups, std::string_view text) {
  const auto tokens = digest_tokens(text);
  unsigned covered = 0;
  for (const auto& group : groups) {
    // A group counts once, however many of its alternatives match.
    if (std::any_of(group.begin(), group.end(),
                    [&](const std::string& term) { return long_enough(term) && starts_a_token(tokens, term); })) {
      ++covered;
    }
  }
  return covered;
}

std::optional<DigestHit> hit_of(const Stmt& row) {
  auto id = row.strict_int64(0);
  auto anchor = row.strict_int64(1);
  auto session = row.strict_text(2);
  auto topic = row.strict_int64(3);
  auto n_src = row.strict_int64(4);
  auto text = row.strict_text(5);
  auto last_at = row.strict_text(6);
  // One column that cannot be read strictly skips this row only; the search goes on.
  if (!id || !anchor || !session || !topic || !n_src || !text || !last_at) return std::nullopt;
  return DigestHit{*id, *anchor, std::move(*session), *topic, *n_src, std::move(*text), std::move(*last_at), 0};
}

}  // namespace

std::vector<DigestHit> search(const PackView& view, const std::vector<std::vector<std::string>>& groups, size_t k) {
  std::vector<DigestHit> hits;
  std::string expr = match_expression(groups);
  Conn* pack = view_connection(view);
  if (k == 0 || expr.empty() || !pack) return hits;
  auto stmt = pack->prepare(kSearchSql);
  if (!stmt) return hits;
  stmt->bind(1, expr).bind(2, fetch_limit(k));
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) break;
    auto hit = hit_of(*stmt);
    if (!hit) continue;
    hit->matched_groups = covered_groups(groups, hit->text);
    if (hit->matched_groups > 0) hits.push_back(std::move(*hit));
  }
  // Ids are unique, so the order is total and the unstable sort cannot shuffle equal hits.
  std::sort(hits.begin(), hits.end(), [](const DigestHit& a, const DigestHit& b) {
    if (a.matched_groups != b.matched_groups) return a.matched_groups > b.matched_groups;
    if (a.n_src != b.n_src) return a.n_src < b.n_src;
    return a.digest_id < b.digest_id;
  });
  if (hits.size() > k) hits.resize(k);
  return hits;
}

}  // namespace tolva::vemora::digest
