// The ranked recall pipeline. Each stage lives in its own module; this file only fixes their
// order, hands each stage what the earlier ones produced, and takes the two early exits. The
// second exit (no candidate at all) still runs the promise and digest stages, so a question
// about promises finds the open ones even when no node shares its words.
#include "vemora/recall/pipeline.h"

#include <string>
#include <vector>

#include "vemora/recall/admission.h"
#include "vemora/recall/anchors.h"
#include "vemora/recall/base_score.h"
#include "vemora/recall/coverage.h"
#include "vemora/recall/digest.h"
#include "vemora/recall/early_admissions.h"
#include "vemora/recall/events.h"
#include "vemora/recall/fusion.h"
#include "vemora/recall/hit_output.h"
#include "vemora/recall/lanes.h"
#include "vemora/recall/options.h"
#include "vemora/recall/pool.h"
#include "vemora/recall/promise.h"
#include "vemora/recall/query_terms.h"
#include "vemora/recall/ranking.h"
#include "vemora/recall/recall.h"
#include "vemora/recall/selection.h"
#include "vemora/recall/successor.h"
#include "vemora/recall/unconfirmed.h"

namespace tolva::vemora::recall {

namespace {

// Drives one recall from the question to its packet. recall_core reads the options, opens the
// views and runs the early lanes; if these yield nothing it returns an empty plain packet.
// Otherwise the full-text, anchor and vector lanes feed build_pool, and a filled pool goes to
// ranked_hits. There the stages share one Admission, whose output becomes the hits, so a stage
// sees what the ones before it admitted. One RecallCache serves the pool, the statistics, the base
// scores and the admission alike.
RecallPacket plain_packet() { return RecallPacket{"plain", {}}; }

// The lanes that need no full-text match, read before the first early exit.
struct EarlyLanes {
  QuestionTerms terms;
  SemanticLane semantic;
  WindowLane window;

  // All four must be empty. A question without usable terms still goes on when the date window or
  // a semantic card or claim matched, because those ids can fill the pool by themselves.
  bool finds_nothing() const {
    return window.final_terms.empty() && semantic.cards.empty() && semantic.claims.empty() && window.ids.empty();
  }
};

EarlyLanes early_lanes(Conn& conn, const RecallCoreCall& call, const RecallOptions& options,
                       const RecallViews& views) {
  EarlyLanes out;
  const std::string& question = call.query.text;
  out.terms = question_terms(question, options.filler_stop);
  out.semantic = semantic_lane(conn, *call.services.semantic, question, options, views, call.provider);
  // Needs the current terms from question_terms, and its final_terms replace them in the stages
  // that follow.
  out.window = date_window_lane(conn, question, out.terms.current, options, views);
  return out;
}

// Everything from the scored pool to the selected hits.
RecallPacket ranked_hits(Conn& conn, const RecallCoreCall& call, const RecallOptions& options,
                         const RecallViews& views, EarlyLanes& early, const FullTextLanes& text,
                         const AnchorLane& anchors, CandidatePool& candidates, RecallCache& cache,
                         StageClock& stages) {
  const std::string& question = call.query.text;
  const std::vector<std::string>& final_terms = early.window.final_terms;
  // A reference into the caller's CandidatePool, so a change made to a candidate by one stage is
  // what the next stages read.
  Candidates& pool = candidates.pool;

  CorpusStats stats = corpus_stats(conn, pool, final_terms, early.terms.bigrams, question, call.query, options,
                                   call.clock, cache);
  stages.charge(Stage::Pool);
  // Holds pointers to the terms, scores and statistics, which must therefore outlive it. The
  // trigram scores are null for a question without CJK text, as full_text_lanes fills them for CJK
  // questions alone.
  BaseScoreInputs base{&final_terms, &early.terms, &text.stem_scores,
                       early.terms.cjk ? &text.trigram_scores : nullptr, &stats, call.query.peer,
                       options.name_idf_max_df};
  NameMatch names = base_scores(conn, pool, base, cache, options.debug);
  FusionLanes lanes = fusion_lanes(pool, text.fts_ids, text.stem_ids, candidates.vec, options);
  stages.charge(Stage::Ranking);

  // Created once and handed to each admitting stage below. Reordering those calls changes which
  // nodes are already in the output when a later stage makes its offer.
  Admission admission(conn, options, views, &cache);
  EventInputs events{question, &text.stem_terms, &pool, &stats.erased, names.name_hit, call.services.topics.get()};
  event_recall(conn, events, options, views, admission);
  admit_kernel_nodes(pool, lanes.ranked, call.query.skip_kernel, admission);
  admit_card_nodes(pool, early.semantic.cards, names.name_hit, options, admission);
  stages.charge(Stage::Admission);

  const ScoringOptions scoring = scoring_options(options);
  const QueryCoverage coverage =
      build_coverage(final_terms, early.terms, question, options.coverage);
  const IdSet unconfirmed = unconfirmed_echoes(conn, pool, lanes.ranked, stats.erased, stats.today_key,
                                               scoring.halflife_days.has_value());
  const IdSet confident = confident_vector_set(candidates.vec, scoring.vec_confident);
  // Looks at the lists after build_pool has cut them by similarity, so vector hits that were all
  // too weak count as no vector presence.
  const bool vector_presence = !candidates.vec.main.empty() || !candidates.vec.owner_files.empty();
  FusedInputs fused_in{pool,      lanes,           early.semantic, early.window.ids, names.name_hits,
                       confident, vector_presence, stats.roles,    unconfirmed,      stats.today_key,
                       views.topic_boost(),        options.file_cap};
  const std::vector<FusedEntry> fused = fused_list(fused_in, scoring);
  // Ranking is charged a second time, because fusion runs after the admission stages above have
  // been charged.
  stages.charge(Stage::Ranking);

  const SelectionOptions selection = selection_options(options);
  // Kept as a named value because late_fill_and_cut needs the same inputs again after the promise,
  // digest and successor stages.
  SelectionInputs select_in{question,       fused,          pool,     confident, early.semantic,
                            early.window.id_set, coverage,  anchors.anchors, candidates.vec.owner_files,
                            lanes,          names.name_hit, stats.erased};
  select_hits(conn, select_in, selection, admission);

  promise_stage(conn, question, options, views, admission);
  // The texts must stay alive until hit_packet has run, since the output inputs take their
  // address.
  DigestTexts digests =
      digest_stage(conn, call.services, {question, final_terms, options, views, pool, stats.erased}, admission);
  successor_stage(conn, options, pool, admission);
  // Has to follow the promise, digest and successor stages so that it works on an output that
  // already holds their hits.
  late_fill_and_cut(conn, select_in, selection, admission);
  stages.charge(Stage::Selection);

  HitOutputInputs out;
  out.historical = options.historical;
  out.snippet_width = options.snippet_width;
  out.sem_lens = options.sem_lens;
  out.digest_texts = &digests;
  out.semantic_texts = &early.semantic.text;
  out.focus_terms = &text.focus_terms;
  RecallPacket packet = hit_packet(conn, admission.output(), out);
  stages.charge(Stage::Output);
  return packet;
}

}  // namespace

RecallPacket recall_core(Conn& conn, const RecallCoreCall& call) {
  StageClock stages(call.stage_times);
  const RecallOptions options = read_recall_options(call.settings.ranked, call.query, call.clock);
  const RecallViews views =
      open_views(conn, call.services, call.settings.topics, call.settings.digest, call.query.text);

  EarlyLanes early = early_lanes(conn, call, options, views);
  // Tested before the remaining lanes, so a question that ends here costs no full-text, anchor or
  // vector search.
  if (early.finds_nothing()) {
    stages.charge(Stage::Lanes);
    return plain_packet();
  }

  const FullTextLanes text = full_text_lanes(conn, early.terms, early.window.final_terms, options.historical);
  const AnchorLane anchors =
      two_anchor_lane(conn, call.query.text, options.k, options.two_anchor, options.historical);
  // Borrows the lists by address, so text, anchors and early must live through build_pool. The
  // vector lanes travel separately by move, because the pool cuts them and keeps the result.
  PoolLanes pool_lanes{&text.fts_ids, &text.stem_ids, &anchors.ids, &early.semantic};
  VecLanes vec = vector_lanes(conn, call.provider, call.query.text);
  stages.charge(Stage::Lanes);
  // Must outlive both the pool building and ranked_hits: the lowered texts and the erased ids are
  // asked for in more than one stage.
  RecallCache cache;
  // Also edits early.window in place: ids removed by the session or id exclusions leave it, and
  // ranked_hits then reads the shortened lists.
  std::optional<CandidatePool> candidates =
      build_pool(conn, pool_lanes, early.window, std::move(vec), options, views, cache);
  if (!candidates || candidates->pool.empty()) {
    stages.charge(Stage::Pool);
    RecallPacket packet = no_match_packet(conn, call.services, call.query.text, early.window.final_terms, options,
                                          views, text.focus_terms);
    stages.charge(Stage::Selection);
    return packet;
  }
  return ranked_hits(conn, call, options, views, early, text, anchors, *candidates, cache, stages);
}

}  // namespace tolva::vemora::recall
