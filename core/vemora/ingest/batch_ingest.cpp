// Inner batch ingest. Storing turns as nodes is not wired in yet: an empty batch succeeds with no
// new node, and any other batch fails with a clear message so that nothing is silently dropped.
#include "vemora/ingest/batch_ingest.h"

namespace tolva::vemora {

Result<size_t> ingest_batch_p_tracked(Conn&, std::string_view, const std::vector<RawTurn>& turns,
                                      std::vector<int64_t>&, const RecallServices&) {
  if (turns.empty()) return size_t{0};
  return fail("vemora: запись реплик в память ещё не подключена");
}

}  // namespace tolva::vemora
