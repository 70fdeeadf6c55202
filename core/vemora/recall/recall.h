// The recall entry: answers one RecallQuery from the memory, lending the vector lanes an embedding
// provider only when the caller passes one. Never fails. Runs on the caller's connection and thread.
#pragma once

#include "vemo_api/memory_engine.h"
#include "vemora/db/conn.h"
#include "vemora/services/recall_services.h"

namespace tolva::vemora {

RecallPacket recall_with_provider(Conn& conn, const RecallQuery& query, const EmbedProvider* provider,
                                  const RecallServices& services);

}  // namespace tolva::vemora
