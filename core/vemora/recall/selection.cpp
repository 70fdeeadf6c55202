// Final selection and slots. Candidate texts are lower-cased at most once per recall (the call's
// cache) and only when no exempt set already lets the candidate through.
#include "vemora/recall/selection.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "common/unicode.h"
#include "vemora/recall/text_rules.h"
#include "vemora/recall/word_tests.h"

namespace tolva::vemora::recall {

namespace {

// A missing id and a non-finite weight both count as 0, so neither can distort a slot value.
double rank_of(const WeightMap& map, int64_t id) {
  auto it = map.find(id);
  return it == map.end() || !std::isfinite(it->second) ? 0.0 : it->second;
}

// Which exemptions passes_coverage grants: Stage also lets card-flagged and claim-flagged nodes
// through, while FileQuota accepts only confident or date-window ids without reading the text.
enum class Exempt { FileQuota, Stage };

// Runs the selection passes over one shared Admission, whose output grows from pass to pass.
// Everything passed in is held by reference and must outlive it. file_quota_pass moves surplus
// files into held_back_, and held_back_and_deferred must run last to offer them again, or they are
// lost.
class Selector {
 public:
  Selector(Conn& conn, const SelectionInputs& in, const SelectionOptions& options, Admission& admission)
      : conn_(conn), in_(in), options_(options), admission_(admission) {}

  void file_quota_pass() {
    if (!options_.file_cap || query_names_file(in_.question)) return;
    // Files are held back only if some positively scored "head" candidate that is no file could
    // use the room; otherwise the quota would just empty places.
    bool eligible = std::any_of(in_.fused.begin(), in_.fused.end(), [&](const FusedEntry& e) {
      const N* c = candidate(e.id);
      return e.score > 0.0 && c && c->origin_tier == "head" && c->source_kind != "file" &&
             passes_coverage(*c, Exempt::FileQuota);
    });
    if (!eligible) return;
    const size_t quota = file_quota_for(options_.k);
    admission_.set_file_quota(quota);
    std::vector<N>& output = admission_.output();
    std::vector<N> kept;
    size_t files = 0;
    for (N& hit : output) {
      bool general = is_general_file_node(hit);
      bool kernel = std::find(hit.tags.begin(), hit.tags.end(), "kernel") != hit.tags.end();
      // The counter moves only for general files without the "kernel" tag, so other hits use up no
      // quota. With k = 4 the quota is 2, and the third such file onwards is held back.
      if (general && !kernel && files++ >= quota) {
        held_back_.push_back(std::move(hit));
      } else {
        kept.push_back(std::move(hit));
      }
    }
    output = std::move(kept);
    // The gate is reseeded only after the output holds just the kept hits, so the removed files no
    // longer weigh on later decisions.
    if (!held_back_.empty()) admission_.reseed_gate();
  }

  // The two anchors take turns, so neither can use all the places first. The budget per anchor is
  // 1 for k from 3 to 5 and 2 from 6 up, which means at most four hits.
  void anchor_turns() {
    if (!options_.two_anchor || options_.k < 3 || !in_.anchors) return;
    const size_t budget = std::min<size_t>(options_.k / 3, 2);
    size_t picks_a = 0, picks_b = 0;
    for (size_t turn = 0; turn < budget && size() < options_.k; ++turn) {
      bool progressed = false;
      if (picks_a < budget && pick_for(in_.anchors->a)) {
        ++picks_a;
        progressed = true;
      }
      if (size() < options_.k && picks_b < budget && pick_for(in_.anchors->b)) {
        ++picks_b;
        progressed = true;
      }
      // Neither anchor found a hit in this turn, so another pass over the list is pointless.
      if (!progressed) break;
    }
  }

  void owner_file_slots(size_t main_cap) {
    const size_t slots = options_.file_vec_slots;
    if (in_.name_hit || in_.owner_files.empty() || slots == 0) return;
    std::vector<FusedEntry> valued;
    for (const auto& e : in_.owner_files) {
      // The negated comparison also skips a NaN similarity, which a plain `<` would let through.
      if (!(e.sim >= options_.file_vec_min_sim) || in_.erased.contains(e.id)) continue;
      double ranks = rank_of(in_.lanes.fts_rank, e.id) + rank_of(in_.lanes.stem_rank, e.id) +
                     rank_of(in_.lanes.series_rank, e.id);
      // Similarity 0.50 with ranks summing to 0.02 gives 0.50 + 0.08 * 60 * 0.02 = 0.596; an
      // archival series lowers that to 0.516.
      double value = static_cast<double>(e.sim) + 0.08 * 60.0 * ranks;
      if (const N* c = candidate(e.id); c && is_archival_series(c->series)) value -= 0.08;
      valued.push_back({e.id, value});
    }
    // Best value first, a non-finite value last; equal values put the larger id first.
    std::sort(valued.begin(), valued.end(), [](const FusedEntry& a, const FusedEntry& b) {
      const bool fa = std::isfinite(a.score), fb = std::isfinite(b.score);
      if (fa != fb) return fa;
      if (fa && a.score != b.score) return a.score > b.score;
      return a.id > b.id;
    });
    size_t admitted = 0;
    for (const auto& e : valued) {
      if (admitted >= slots || size() >= main_cap) break;
      const N* c = candidate(e.id);
      if (!c || admission_.seen().contains(e.id) || !passes_coverage(*c, Exempt::Stage)) continue;
      // Only a file that reached the output uses up a slot; after a refusal the next best is
      // tried.
      if (offer(*c, "file-vec", admission_.default_series_quota())) ++admitted;
    }
  }

  // `bound` is the total output size to reach, not a number of hits to add. Each call walks the
  // fused list from the top again and passes over ids already seen. Scores are not tested, so a
  // candidate with score 0 can still fill a place.
  void fill(size_t bound, unsigned series_quota) {
    for (const auto& e : in_.fused) {
      if (size() >= bound) break;
      const N* c = candidate(e.id);
      if (!c || admission_.seen().contains(e.id) || !passes_coverage(*c, Exempt::Stage)) continue;
      admission_.admit_candidate(*c, "rrf", series_quota);
    }
  }

  void two_hop_slots(size_t slots) {
    size_t admitted = 0;
    for (const auto& claim : in_.semantic.claims) {
      if (admitted >= slots || size() >= options_.k) break;
      if (admission_.seen().contains(claim.node_id)) continue;
      // Claims without a two-hop value are skipped, and the negated comparison drops NaN as well.
      // No coverage test follows: the claim itself is the reason for admission.
      if (!claim.two_hop || !(*claim.two_hop >= 0.045)) continue;
      if (const N* c = candidate(claim.node_id); c && offer(*c, "sem2hop", admission_.default_series_quota())) {
        ++admitted;
      }
    }
  }

  void held_back_and_deferred() {
    // The quota has to go first, or it would still apply to the deferred candidates offered below.
    admission_.clear_file_quota();
    for (N& file : held_back_) {
      if (size() >= options_.k) break;
      // Held-back files go straight to the gate instead of through admit_candidate, and return as
      // they were when removed.
      if (admission_.gate().accepts_with_cap(conn_, file, admission_.default_series_quota(),
                                             admission_.exchange_on(), &admission_.lowered(file))) {
        admission_.output().push_back(std::move(file));
      }
    }
    held_back_.clear();
    // The list is taken out and emptied before the loop, so anything deferred again during
    // admission cannot disturb the iteration.
    std::vector<Deferred> deferred = std::move(admission_.deferred());
    admission_.deferred().clear();
    for (const auto& d : deferred) {
      if (size() >= options_.k) break;
      admission_.admit_candidate(d.candidate, d.tag, admission_.default_series_quota());
    }
  }

 private:
  size_t size() const { return admission_.output().size(); }

  // Null when the pool lacks the id, which can happen for owner files and claims, as they come
  // from other lists. The pointer leads into the pool.
  const N* candidate(int64_t id) const {
    auto it = in_.pool.find(id);
    return it == in_.pool.end() ? nullptr : &it->second;
  }

  const std::string& lowered(const N& c) { return admission_.lowered(c); }

  bool passes_coverage(const N& c, Exempt exempt) {
    if (in_.confident.contains(c.id) || in_.window_ids.contains(c.id)) return true;
    if (exempt == Exempt::Stage &&
        (in_.semantic.card_flagged.contains(c.id) || in_.semantic.claim_flagged.contains(c.id))) {
      return true;
    }
    // The fill passes meet the same candidates again; the answer depends on the text alone.
    auto [it, fresh] = covered_.try_emplace(c.id, false);
    // The exemptions are checked before this cache, so it holds the plain text answer and serves
    // both Exempt kinds. The `false` from try_emplace is only a placeholder until the first test.
    if (fresh) it->second = in_.coverage.covers(lowered(c));
    return it->second;
  }

  // Admission may turn a candidate down, so success is read from whether the output grew.
  bool offer(const N& c, std::string_view tag, unsigned series_quota) {
    size_t before = size();
    admission_.admit_candidate(c, tag, series_quota);
    return size() > before;
  }

  bool names_anchor(const N& c, const std::vector<std::string>& stems) {
    const std::string& text = lowered(c);
    return std::any_of(stems.begin(), stems.end(), [&](const std::string& stem) {
      if (stem.size() > text.size()) return false;  // cannot occur; spares reading a long stem
      // Stems of up to three characters and pure numbers are matched with `whole` set, since as
      // mere beginnings they would hit too many unrelated words.
      bool whole = char_count(stem) <= 3 || only_digits(stem);
      return matches_at_word_boundary(text, stem, whole);
    });
  }

  // Takes the best-ranked unseen candidate that names the anchor, moving on to the next if
  // admission refuses it. False means the list ran out.
  bool pick_for(const std::vector<std::string>& stems) {
    for (const auto& e : in_.fused) {
      const N* c = candidate(e.id);
      if (!c || admission_.seen().contains(e.id) || !passes_coverage(*c, Exempt::Stage)) continue;
      if (!names_anchor(*c, stems)) continue;
      if (offer(*c, "rrf", admission_.default_series_quota())) return true;
    }
    return false;
  }

  Conn& conn_;
  const SelectionInputs& in_;
  const SelectionOptions& options_;
  Admission& admission_;
  std::vector<N> held_back_;
  std::unordered_map<int64_t, bool> covered_;  // candidate id → the coverage test's answer
};

}  // namespace

SelectionOptions selection_options(const RecallOptions& options) {
  SelectionOptions o;
  o.k = options.k;
  o.file_cap = options.file_cap;
  o.two_anchor = options.two_anchor;
  o.series_cap = options.series_cap;
  // An explicit setting wins, 0 included. Otherwise k decides: 2 slots from 8 up, 1 from 3 to 7,
  // none below.
  o.file_vec_slots = options.file_vec_slots ? static_cast<size_t>(*options.file_vec_slots)
                     : options.k >= 8      ? 2
                     : options.k >= 3      ? 1
                                           : 0;
  o.file_vec_min_sim = options.file_vec_min_sim;
  o.fill_budget = options.fill_budget;
  return o;
}

// Half of k, rounded up below 4 and down from there: 1, 1, 2, 2, 2 for k = 1 to 5. Rounding up
// leaves a file its place when k is 1.
size_t file_quota_for(size_t k) { return k < 4 ? k - k / 2 : k / 2; }

// The two parts add up to k when a two-hop claim exists: k = 8 gives 2 and 6, k = 5 gives 1 and 4,
// k = 3 gives 1 and 2. For k = 1 nothing is set aside.
SlotSplit slot_split(size_t k, const std::vector<SemClaimMatch>& claims) {
  SlotSplit out{0, k};
  if (claims.empty()) return out;
  if (k >= 4) {
    out.two_hop = k / 4;
    out.main_cap = (3 * k + 3) / 4;
  } else if (k >= 2) {
    out.two_hop = k / 2;
    out.main_cap = k - out.two_hop;
  }
  bool any_two_hop = std::any_of(claims.begin(), claims.end(), [](const SemClaimMatch& c) { return c.two_hop; });
  // Without a two-hop claim no place needs keeping, so the main passes may use all k.
  if (!any_two_hop) out.main_cap = k;
  return out;
}

// The order sets the priority: anchors and owner files choose before the general fill, which stops
// at main_cap to leave room for two-hop claims.
void select_hits(Conn& conn, const SelectionInputs& in, const SelectionOptions& options, Admission& admission) {
  Selector s(conn, in, options, admission);
  s.file_quota_pass();
  const SlotSplit split = slot_split(options.k, in.semantic.claims);
  s.anchor_turns();
  s.owner_file_slots(split.main_cap);
  s.fill(split.main_cap, admission.default_series_quota());
  if (split.two_hop > 0) s.two_hop_slots(split.two_hop);
  // Places the two-hop claims left unused go back to the fused list.
  s.fill(options.k, admission.default_series_quota());
  s.held_back_and_deferred();
}

void late_fill_and_cut(Conn& conn, const SelectionInputs& in, const SelectionOptions& options, Admission& admission) {
  if (options.fill_budget && admission.output().size() < options.k) {
    Selector s(conn, in, options, admission);
    // This last fill swaps the default series quota for the configured cap, or for k when none is
    // set.
    unsigned quota = options.series_cap.value_or(static_cast<unsigned>(options.k));
    s.fill(options.k, quota);
  }
  // Up to two hits beyond k may stay: for k = 12 the cut comes at 14.
  if (admission.output().size() > options.k + 2) admission.output().resize(options.k + 2);
}

}  // namespace tolva::vemora::recall
