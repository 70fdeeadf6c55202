// Final selection of one ranked recall: fills the free hit slots from the fused list while keeping
// room for evidence the fused order would crowd out. General file nodes are held to about half
// the list, a comparison question gets hits for each side in turn, owner-file vector hits and
// semantic two-hop claims get reserved slots, and every fill passes the query coverage test. The
// promise and digest stages run between `select_hits` and `late_fill_and_cut`. All admissions go
// through the recall's Admission; one recall call's values on its thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vemora/recall/admission.h"
#include "vemora/recall/anchors.h"
#include "vemora/recall/coverage.h"
#include "vemora/recall/fusion.h"
#include "vemora/recall/lanes.h"
#include "vemora/recall/ranking.h"

namespace tolva::vemora::recall {

struct SelectionOptions {
  size_t k = 12;
  bool file_cap = true;                  // VEMO_FILE_CAP
  bool two_anchor = true;                // VEMO_TWO_ANCHOR
  size_t file_vec_slots = 2;             // VEMO_FILE_VEC_SLOTS, default by k
  float file_vec_min_sim = 0.35f;        // VEMO_FILE_VEC_MIN_SIM, not trimmed
  bool fill_budget = false;              // VEMO_FILL_BUDGET
  std::optional<unsigned> series_cap;    // VEMO_SER_CAP
};

// The selection's share of the call's options; the owner-file slots default by k.
SelectionOptions selection_options(const RecallOptions& options);

// The file quota of a hit limit: k − ⌊k/2⌋ below 4, else ⌊k/2⌋.
size_t file_quota_for(size_t k);

struct SlotSplit {
  size_t two_hop = 0;  // slots reserved for two-hop claims
  size_t main_cap = 0; // bound of the owner-file slots and the main fill
};
SlotSplit slot_split(size_t k, const std::vector<SemClaimMatch>& claims);

struct SelectionInputs {
  std::string_view question;
  const std::vector<FusedEntry>& fused;
  const Candidates& pool;
  const IdSet& confident;
  const SemanticLane& semantic;          // card and claim flags, claim matches
  const IdSet& window_ids;
  const QueryCoverage& coverage;
  const std::optional<TwoAnchors>& anchors;
  const std::vector<VecEntry>& owner_files;
  const FusionLanes& lanes;              // full-text, stem and series rank maps
  bool name_hit = false;
  const IdSet& erased;
};

// Steps from the file quota pass to the held-back and deferred files; afterwards the file quota
// is cleared for the rest of the recall.
void select_hits(Conn& conn, const SelectionInputs& in, const SelectionOptions& options, Admission& admission);

// The optional late fill with the widened series quota, then the cut to k + 2 hits.
void late_fill_and_cut(Conn& conn, const SelectionInputs& in, const SelectionOptions& options, Admission& admission);

}  // namespace tolva::vemora::recall
