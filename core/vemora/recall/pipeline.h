// The ranked road of recall: the stages from the question's terms to the hit packet, run strictly
// in one order (terms, semantic and date-window lanes, full-text lanes, anchors, candidate pool,
// statistics, base and fused scores, admissions, final selection, promises, digests, successors,
// hit output), with the two early exits for a question that finds nothing. Never fails: a failing
// statement shrinks its stage's contribution. Runs on the caller's connection and thread.
#pragma once

#include <optional>

#include "common/clock.h"
#include "vemo_api/memory_engine.h"
#include "vemora/db/conn.h"
#include "vemora/recall/stage_times.h"
#include "vemora/recall_settings.h"
#include "vemora/services/recall_services.h"

namespace tolva::vemora::recall {

// What the recall entry hands to the ranked road.
struct RecallCoreCall {
  const RecallQuery& query;
  const EmbedProvider* provider = nullptr;  // lent for this call only; none disables the vector lanes
  const RecallSettings& settings;           // the environment as the entry read it, topics and digests too
  const RecallServices& services;
  const Clock& clock;                       // the reference for today's date
  StageTimes* stage_times = nullptr;        // where the stages' times are summed, when profiled
};

// Mode "past" with at least one hit, "plain" otherwise; at most k + 2 hits.
RecallPacket recall_core(Conn& conn, const RecallCoreCall& call);

}  // namespace tolva::vemora::recall
