// Recall entry. The ranked and recent-window roads are not wired in yet, so every question gets
// the "nothing found" packet.
#include "vemora/recall/recall.h"

namespace tolva::vemora {

RecallPacket recall_with_provider(Conn&, const RecallQuery&, const EmbedProvider*, const RecallServices&) {
  return RecallPacket{"plain", {}};
}

}  // namespace tolva::vemora
