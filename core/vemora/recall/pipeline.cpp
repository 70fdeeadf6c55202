// The ranked recall pipeline.
#include "vemora/recall/pipeline.h"

namespace tolva::vemora::recall {

RecallPacket recall_core(Conn&, const RecallCoreCall&) { return RecallPacket{"plain", {}}; }

}  // namespace tolva::vemora::recall
