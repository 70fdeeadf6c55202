// Pack search: the digests whose text covers most of a query's words, through the pack's
// full-text table, ranked by how many word groups each covers. Never fails; reads through the
// view's own read-only connection on the caller's thread.
#pragma once

#include <string>
#include <vector>

#include "vemora/services/recall_services.h"

namespace tolva::vemora::digest {

// Each group stands for one query word (the word, its stem, its loan variants); an alternative
// covers a digest when it starts one of the words of the digest's first 900 characters or their
// stems. At most k hits, most groups covered first, then fewer sources, then the lower id.
std::vector<DigestHit> search(const PackView& view, const std::vector<std::vector<std::string>>& groups, size_t k);

}  // namespace tolva::vemora::digest
