// Recall entry and packing. On the recent road the recent hits and the inner ranked recall are
// merged so that a node appears once, at the place where it was first added.
#include "vemora/recall/recall.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <vector>

#include "vemora/context/recent_recall.h"
#include "vemora/context/recent_window.h"
#include "vemora/lexicon/tokens.h"
#include "vemora/recall/admission.h"
#include "vemora/recall/digest.h"
#include "vemora/recall/hit_output.h"
#include "vemora/recall/options.h"
#include "vemora/recall/pipeline.h"
#include "vemora/recall/promise.h"

namespace tolva::vemora {

namespace {

using context::RecentWindow;

// Replaces a limit of 0 on the recent road only; the ranked road receives the query's limit
// unchanged.
constexpr size_t kDefaultLimit = 12;

RecallPacket ranked(Conn& conn, const RecallQuery& query, const EmbedProvider* provider,
                    const RecallSettings& settings, const RecallServices& services, const Clock& clock,
                    recall::StageTimes* stage_times) {
  return recall::recall_core(conn, {query, provider, settings, services, clock, stage_times});
}

// The output list of the merge, with the ids it holds.
class MergedHits {
 public:
  explicit MergedHits(size_t k) : k_(k) {}
  bool full() const { return hits_.size() >= k_; }
  size_t size() const { return hits_.size(); }
  bool taken(int64_t id) const { return ids_.contains(id); }
  // Adds the hit unless its id is taken already; true when added.
  bool add(const Hit& hit) {
    // The insert both tests and records the id. The cap is not checked here, so callers ask full()
    // or size() before adding.
    if (!ids_.insert(hit.id).second) return false;
    hits_.push_back(hit);
    return true;
  }
  std::vector<Hit> take() && { return std::move(hits_); }

 private:
  size_t k_;
  std::vector<Hit> hits_;
  std::unordered_set<int64_t> ids_;
};

// A minutes window judges the hit by its own source kind and time, so an inner hit can pass
// although the recent list lacks it. Other windows have no time bound to test, and there
// membership in the recent list decides.
bool inner_hit_in_window(const Hit& hit, const RecentWindow& window, const context::RefClock& clock,
                         const std::vector<Hit>& recent) {
  if (window.kind == RecentWindow::Kind::Minutes) {
    return context::in_minutes_window(clock, window.value, hit.source_kind, hit.at_utc);
  }
  return std::any_of(recent.begin(), recent.end(), [&](const Hit& r) { return r.id == hit.id; });
}

}  // namespace

// Inner hits keep their ranked order and come first. With k = 3, a count window, inner ids 7, 4, 9
// and recent ids 4, 8, 9, 2, the 7 is dropped, 4 and 9 are taken, and 8 fills the last place.
std::vector<Hit> merge_window_hits(const std::optional<RecallPacket>& inner, const std::vector<Hit>& recent,
                                   const RecentWindow& window, const context::RefClock& clock, size_t k) {
  MergedHits out(k);
  if (inner) {
    for (const Hit& hit : inner->hits) {
      if (!out.full() && inner_hit_in_window(hit, window, clock, recent)) out.add(hit);
    }
  }
  for (const Hit& hit : recent) {
    if (out.full()) break;
    out.add(hit);
  }
  return std::move(out).take();
}

// With k = 5, recent ids 1 to 5 and inner ids 3 and 9, the recent hits take three places (1, 2,
// 3), the inner packet adds 9 because 3 is taken, and 4 comes back from those set aside: 1, 2, 3,
// 9, 4.
std::vector<Hit> merge_auto_hits(const std::optional<RecallPacket>& inner, const std::vector<Hit>& recent, size_t k) {
  MergedHits out(k);
  // Half the places, rounded down, are kept for the inner hits; for k = 1 that is none, so a
  // recent hit takes the only place.
  const size_t reserved = inner ? k / 2 : 0;
  // Points into `recent`, which stays unchanged for the whole call.
  std::vector<const Hit*> set_aside;
  for (const Hit& hit : recent) {
    if (out.size() < k - reserved && !out.taken(hit.id)) {
      out.add(hit);
    } else {
      // A repeated id lands here too; add() refuses it in the last loop.
      set_aside.push_back(&hit);
    }
  }
  if (inner) {
    for (const Hit& hit : inner->hits) {
      if (out.full()) break;
      out.add(hit);
    }
  }
  for (const Hit* hit : set_aside) {
    if (out.full()) break;
    out.add(*hit);
  }
  return std::move(out).take();
}

RecallPacket recall_with_provider(Conn& conn, const RecallQuery& query, const EmbedProvider* provider,
                                  const RecallServices& services, const Clock& clock,
                                  recall::StageTimes* stage_times) {
  // Counted here, once per entry call, so the inner ranked recall of the recent road does not
  // count as a second one.
  if (stage_times) ++stage_times->recalls;
  return recall_with_pack(conn, query, provider, read_recall_settings(), services, clock, stage_times);
}

RecallPacket recall_with_pack(Conn& conn, const RecallQuery& query, const EmbedProvider* provider,
                              const RecallSettings& settings, const RecallServices& services, const Clock& clock,
                              recall::StageTimes* stage_times) {
  // The vector lanes write (the health row, the 'gen' row), which a read transaction under WAL may
  // not do once another connection has written; with a lent provider each statement reads alone.
  std::optional<ReadTransaction> snapshot;
  // Held until the function returns, so without a provider the ranked and the recent reads share
  // one transaction.
  if (!provider) snapshot.emplace(conn);
  const auto& window = settings.recent_window;
  // A configured window forces the recent road for every question. Without one, both the route
  // switch and a question recognised as being about recent events are needed.
  if (!window && (!settings.recent_route || !context::is_recent_meta_query(query.text))) {
    return ranked(conn, query, provider, settings, services, clock, stage_times);
  }
  const size_t k = query.limit == 0 ? kDefaultLimit : query.limit;
  // A question without search terms skips the ranked recall; `inner` then stays empty and the
  // recent hits may use every place.
  const bool has_terms = !lex::query_terms(query.text).empty();

  std::optional<RecallPacket> inner;
  if (has_terms) {
    RecallQuery inner_query = query;
    // The window filter discards inner hits afterwards, so three times as many are asked for: 36
    // for k = 12.
    if (window) inner_query.limit = 3 * k;  // auto mode keeps the query's own limit, 0 included
    inner = ranked(conn, inner_query, provider, settings, services, clock, stage_times);
  }
  // Created after the inner recall, which is given the same stage record, so that its work stays
  // out of the Recent charge.
  recall::StageClock stages(stage_times);

  const auto eligibility =
      context::Eligibility::for_recall(conn, settings.topics, settings.digest, query.text, services);
  std::optional<std::string_view> reference;
  if (query.now) reference = *query.now;
  const RecentSettings& recent_settings = settings.recent;
  const auto recent =
      window ? context::recent_hits_with(conn, *window, reference, k, query.text, eligibility, recent_settings, clock)
             : context::recent_hits_auto_with(conn, reference, k, query.text, eligibility, recent_settings, clock);

  std::vector<Hit> merged;
  if (window) {
    // Resolved from the same settings, reference and clock that the recent search was given, so
    // both sides of the merge judge time from one basis.
    const auto ref_clock = context::RefClock::resolve(recent_settings.as_of_ts, reference, clock);
    merged = merge_window_hits(inner, recent, *window, ref_clock, k);
  } else {
    merged = merge_auto_hits(inner, recent, k);
  }
  stages.charge(recall::Stage::Recent);
  if (!merged.empty()) {
    merged.resize(std::min(merged.size(), k));
    return RecallPacket{"recent", std::move(merged)};
  }
  // Window mode answers with an empty "recent" packet even if the inner recall had hits outside
  // the window. In auto mode an empty merge means the inner packet had no hits either, and
  // returning it keeps its mode.
  if (window || !inner) return RecallPacket{window ? "recent" : "plain", {}};
  RecallPacket packet = std::move(*inner);
  if (packet.hits.size() > k) packet.hits.resize(k);
  return packet;
}

namespace recall {

RecallPacket no_match_packet(Conn& conn, const RecallServices& services, std::string_view question,
                             const std::vector<std::string>& final_terms, const RecallOptions& options,
                             const RecallViews& views, const std::vector<std::string>& focus_terms) {
  // One admission state runs through both stages: promises are offered first, digests second, and
  // the hit output reads what was admitted.
  Admission admission(conn, options, views);
  promise_stage(conn, question, options, views, admission);
  // Nothing matched, so the digest stage gets an empty pool and an empty erased set.
  const Candidates no_pool;
  const IdSet no_erased;
  DigestTexts digests = digest_stage(conn, services, {question, final_terms, options, views, no_pool, no_erased}, admission);
  HitOutputInputs out;
  out.historical = options.historical;
  out.snippet_width = options.snippet_width;
  out.sem_lens = options.sem_lens;
  // `out` only points at the digest texts and focus terms, so both must stay alive until
  // hit_packet returns.
  out.digest_texts = &digests;
  out.focus_terms = &focus_terms;
  return hit_packet(conn, admission.output(), out);
}

}  // namespace recall

}  // namespace tolva::vemora
