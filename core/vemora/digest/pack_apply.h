// Writing planned digests into the pack and keeping it consistent when nodes are forgotten.
// `apply` changes the pack in one immediate transaction: it writes new and changed digests,
// leaves unchanged ones alone, deletes stale ones and drops the decay rows of forgotten nodes.
// Each call runs on the caller's thread; on_forget_many and build_pack open their own pack
// connection for the call and plan again under the pack's write lock when a node of their
// plans was forgotten since they planned.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "vemora/db/conn.h"
#include "vemora/digest/digest_plan.h"

namespace tolva::vemora::digest {

// Counters that `apply` adds to (never resets).
struct ApplyReport {
  uint64_t written = 0;        // digest rows inserted or updated
  uint64_t unchanged = 0;      // planned digests whose hash equals the stored one
  uint64_t deleted = 0;        // stale digests deleted
  uint64_t decay_written = 0;  // pack_decay rows inserted or replaced
  uint64_t decay_cleared = 0;  // pack_decay rows deleted
};

struct ApplyRequest {
  const std::vector<DigestPlan>& plans;
  // Only stored digests with a key in the scope may be deleted; without a scope every stored
  // digest that is not planned is.
  const TextSet* scope = nullptr;
  std::optional<std::string> cutoff;    // recorded as the pack's cutoff when given
  const std::vector<int64_t>& forgotten;  // their node, sem and event decay rows go
};

// Applies the plans to a writable pack; any failure rolls the whole run back and returns
// SQLite's text (the counters keep what was added before it).
Status apply(Conn& pack, const ApplyRequest& request, ApplyReport& report);

// After an ingest batch forgot these nodes: re-plans, with the pack's cutoff, every group that
// held one of them and every group of their sessions, and applies the result. Without a pack
// file nothing happens; the main database is only read.
Status on_forget_many(Conn& main, const std::vector<int64_t>& forgotten);

// Plans every group below the cutoff and applies the plans, with the cutoff, to the pack (created
// when missing); digests of groups that no longer exist are deleted. The error is SQLite's text,
// or "в памяти без файла нет пакета сводок" for a main database without a file.
Result<ApplyReport> build_pack(Conn& main, std::string_view cutoff);

}  // namespace tolva::vemora::digest
