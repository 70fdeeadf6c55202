// The digest pack as the digest service that recall and ingest consult: the pack's view, its
// search, the check that a digest quotes no node erased or redacted since it was written, and the
// upkeep after ingest forgets nodes. Stateless and shared read-only; every call runs on the
// caller's main connection and thread and opens the pack for itself.
#pragma once

#include "vemora/services/recall_services.h"

namespace tolva::vemora::digest {

class PackDigests final : public DigestService {
 public:
  std::optional<PackView> open_view(Conn& conn) const override;
  std::vector<DigestHit> search(const PackView& view, const std::vector<std::vector<std::string>>& groups,
                                size_t group_count, size_t limit) const override;
  bool quotes_removed_node(Conn& conn, const PackView& view, const DigestHit& hit) const override;
  std::optional<std::string> on_forget_many(Conn& conn, const std::vector<int64_t>& ids) const override;
};

}  // namespace tolva::vemora::digest
