// Candidate pool and corpus statistics. Statements that fail shrink only what they feed: a
// failed mark query keeps its ids, a failed entity or role lookup adds nothing.
#include "vemora/recall/pool.h"

#include <algorithm>
#include <cmath>

#include "common/unicode.h"
#include "vemora/lexicon/dates.h"

namespace tolva::vemora::recall {

namespace {

// Gathers the ids of the lanes into one filtered pool and computes the numbers that scoring needs
// over it. build_pool unites the ids, subtracts marked nodes, loads the rest and applies the time,
// topic and exclusion filters. corpus_stats then walks that pool once for term and bigram counts
// and asks the database for entity frequencies and node roles. It relies on a pool that is not
// empty, which build_pool ensures by returning nothing in that case.
std::optional<int64_t> single_int(Stmt& stmt) {
  auto row = stmt.step();
  if (!row || !*row || stmt.is_null(0)) return std::nullopt;
  return stmt.int64(0);
}

}  // namespace

VecLanes vector_lanes(Conn& conn, const EmbedProvider* provider, std::string_view question) {
  if (!provider || !vec::lane_worth(question)) return {};
  auto lanes = vec::lanes_scored(conn, *provider, question);
  return lanes ? std::move(*lanes) : VecLanes{};
}

std::vector<int64_t> ids_in_order(const Candidates& pool) {
  std::vector<int64_t> ids;
  ids.reserve(pool.size());
  for (const auto& [id, n] : pool) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Compares the texts byte by byte, and the bound itself is outside. With the bound "2024-05-01",
// "2024-04-30T09:00" passes, while "2024-05-01T00:00" does not, because a longer text sorts after
// its own prefix.
bool before_as_of(std::string_view at_utc, const std::optional<std::string>& as_of_text) {
  return !as_of_text || at_utc.empty() || at_utc < std::string_view(*as_of_text);
}

std::optional<CandidatePool> build_pool(Conn& conn, const PoolLanes& lanes, WindowLane& window, VecLanes vec,
                                        const RecallOptions& options, const RecallViews& views, RecallCache& cache) {
  IdSet ids;
  for (const auto* list : {lanes.fts_ids, lanes.stem_ids, lanes.anchor_ids}) {
    if (list) ids.insert(list->begin(), list->end());
  }
  auto cut = [&](std::vector<VecEntry>& lane) {
    // The negated comparison also drops an entry whose similarity is NaN, which a plain "less
    // than" test would keep.
    std::erase_if(lane, [&](const VecEntry& e) { return !(e.sim >= options.vec_simcut); });
  };
  cut(vec.main);
  cut(vec.owner_files);
  for (const auto* lane : {&vec.main, &vec.owner_files}) {
    for (const auto& e : *lane) ids.insert(e.id);
  }
  ids.insert(window.ids.begin(), window.ids.end());
  if (lanes.semantic) {
    for (const auto& c : lanes.semantic->cards) ids.insert(c.node_id);
    for (const auto& c : lanes.semantic->claims) ids.insert(c.node_id);
  }
  // Historical mode keeps superseded nodes in the pool; erased ones are taken out in both modes.
  if (!options.historical) {
    for (int64_t id : cache.superseded_ids(conn)) ids.erase(id);
  }
  for (int64_t id : cache.erased_ids(conn)) ids.erase(id);

  // Sorted so that load receives the ids in a fixed order and not in that of the set.
  std::vector<int64_t> ordered(ids.begin(), ids.end());
  std::sort(ordered.begin(), ordered.end());
  CandidatePool out;
  out.pool = load(conn, ordered);
  std::erase_if(out.pool, [&](const auto& item) { return !before_as_of(item.second.at_utc, options.as_of_text); });
  if (const IdSet* topic = views.topic_filter(); topic && !topic->empty()) {
    std::erase_if(out.pool, [&](const auto& item) { return topic->contains(item.first); });
  }
  if (!options.excluded_sessions.empty() || !options.excluded_ids.empty()) {
    std::erase_if(out.pool, [&](const auto& item) {
      return options.excluded_ids.contains(item.first) || options.excluded_sessions.contains(item.second.session_ref);
    });
    std::erase_if(window.ids, [&](int64_t id) { return !out.pool.contains(id); });
    // Rebuilt from the shortened list so that the id set and the ordered ids agree.
    window.id_set = IdSet(window.ids.begin(), window.ids.end());
  }
  if (out.pool.empty()) return std::nullopt;
  // Narrows the owner-file list alone. vec.main may still name nodes that the filters removed, so
  // its readers must look ids up in the pool.
  std::erase_if(vec.owner_files, [&](const VecEntry& e) { return !out.pool.contains(e.id); });
  out.vec = std::move(vec);
  return out;
}

CorpusStats corpus_stats(Conn& conn, const Candidates& pool, const std::vector<std::string>& final_terms,
                         const std::vector<std::string>& bigrams, std::string_view question,
                         const RecallQuery& query, const RecallOptions& options, const Clock& clock,
                         RecallCache& cache) {
  CorpusStats s;
  // Counted by position first, so that the map of terms is looked up once per term, not once per hit.
  std::vector<unsigned> counts(final_terms.size(), 0);
  s.term_hits.reserve(pool.size());
  for (const auto& [id, n] : pool) {
    const std::string& lowered = cache.lowered(n);
    unsigned hits = 0;
    for (size_t i = 0; i < final_terms.size(); ++i) {
      // A term counts once per candidate, however often the text repeats it.
      if (lowered.find(final_terms[i]) == std::string::npos) continue;
      ++counts[i];
      ++hits;
    }
    s.term_hits.emplace(id, hits);
    for (const auto& b : bigrams) {
      if (lowered.find(b) != std::string::npos) ++s.bigram_counts[b];
    }
  }
  // Adding rather than assigning merges repeated terms: one listed twice and found in three
  // candidates has two counts of 3 and ends at 6.
  for (size_t i = 0; i < final_terms.size(); ++i) {
    if (counts[i] > 0) s.term_counts[final_terms[i]] += counts[i];
  }
  s.query_ids.insert(query.ids.begin(), query.ids.end());
  // The today key comes first: a date written without its year takes the year of today.
  s.today_key = today_key(options, clock);
  if (auto date = lex::date_in_text(question, s.today_key)) {
    // A date that names no real day ("31.02.2024") gives no key rather than −1, which would
    // set every dated candidate apart from it.
    if (int64_t key = lex::date_key(*date); key > 0) s.query_date_key = key;
  }

  double total = static_cast<double>(pool.size());
  if (auto stmt = conn.cached("SELECT df FROM entities WHERE key=?1")) {
    for (const auto& t : final_terms) {
      stmt->reset();
      stmt->bind(1, t);
      auto df = single_int(*stmt);
      // A term without an entity row, or whose df is 2 or less, adds nothing to the specificity.
      if (!df || *df <= 2) continue;
      auto it = s.term_counts.find(t);
      double c = it == s.term_counts.end() ? 0.0 : it->second;
      // Rarer terms add more. In a pool of 100, a term found in 9 candidates adds 0.4 * ln(100 /
      // 10 + 1), about 0.96. The 1 added to the count avoids a division by zero for a term no
      // candidate contains.
      s.specificity += 0.4 * std::log(total / (c + 1.0) + 1.0);
    }
  }

  bool roles_table = false;
  // Looks for the table first, so a database without node_roles skips the lookup and leaves the
  // roles empty.
  if (auto check = conn.cached("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='node_roles'")) {
    auto count = single_int(*check);
    roles_table = count && *count >= 1;
  }
  if (roles_table) {
    if (auto stmt = conn.cached("SELECT role FROM node_roles WHERE node_id=?1")) {
      for (const auto& [id, n] : pool) {
        stmt->reset();
        stmt->bind(1, id);
        auto row = stmt->step();
        if (row && *row && !stmt->is_null(0)) s.roles[id] = stmt->text(0);
      }
    }
  }
  s.erased = cache.erased_ids(conn);
  return s;
}

}  // namespace tolva::vemora::recall
