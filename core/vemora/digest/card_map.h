// The semantic cards of the nodes being planned: role, kind and fact of each node's card in the
// sidecar's sem_cards table. Reading never fails; a missing sidecar or table gives no cards. The
// sidecar connection lives only while the map is read; runs on the caller's thread.
#pragma once

#include "vemora/db/conn.h"
#include "vemora/digest/digest_plan.h"
#include "vemora/services/recall_services.h"

namespace tolva::vemora::digest {

// The cards of the candidates (one probe each, at most kPointQueryLimit of them) or, without
// candidates or with more, of every card row; a later row of a node replaces an earlier one.
SemCardMap read_card_map(Conn& sidecar, const IdSet* candidates);

// read_card_map over the main database's semantic sidecar; empty when there is none.
SemCardMap load_card_map(Conn& main, const IdSet* candidates);

}  // namespace tolva::vemora::digest
