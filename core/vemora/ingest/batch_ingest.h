// The inner batch ingest that Engine::ingest_batch runs inside its transaction: it turns the turns
// of one source kind into nodes and returns how many new nodes it stored, appending to `forgotten`
// the ids of the nodes it newly marked superseded. Runs on the caller's connection and thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "vemo_api/memory_engine.h"
#include "vemora/db/conn.h"
#include "vemora/services/recall_services.h"

namespace tolva::vemora {

Result<size_t> ingest_batch_p_tracked(Conn& conn, std::string_view source_kind, const std::vector<RawTurn>& turns,
                                      std::vector<int64_t>& forgotten, const RecallServices& services);

}  // namespace tolva::vemora
