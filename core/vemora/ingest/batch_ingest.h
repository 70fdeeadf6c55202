// The inner batch ingest that Engine::ingest_batch runs inside its transaction: it turns the turns
// of one source kind into nodes (with their versions, marks, full-text rows, links, anchors,
// entities, session exchange and markdown documents) and returns how many new nodes it stored,
// appending to `forgotten` the ids of the nodes it newly marked superseded. Any error it returns
// leaves the transaction for the caller to roll back. Runs on the caller's connection and thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "vemo_api/memory_engine.h"
#include "vemora/db/conn.h"
#include "vemora/services/recall_services.h"

namespace tolva::vemora {

namespace ingest {
struct AnchorCache;
}

// With an anchor cache the batch takes its anchors from it when they still match the database, and
// leaves its own there when it ends; the caller sets the cache's change count once the batch has
// committed and empties the cache when it does not.
Result<size_t> ingest_batch_p_tracked(Conn& conn, std::string_view source_kind, const std::vector<RawTurn>& turns,
                                      std::vector<int64_t>& forgotten, const RecallServices& services,
                                      const Clock& clock = system_clock(), ingest::AnchorCache* anchors = nullptr);

namespace ingest {

// A turn time the memory keeps as given: "YYYY-MM-DD", optionally followed by " " or "T",
// "HH:MM", ":SS" and then "+", "-", "." or "Z" and anything; field values are not range-tested.
bool is_acceptable_at(std::string_view at);
// The time stored for a turn without a usable time: the current UTC time "%Y-%m-%dT%H:%M:%SZ",
// the form sessions write, for every source kind.
std::string fallback_at(const Clock& clock);
// The current local time "%Y-%m-%dT%H:%M".
std::string now_iso(const Clock& clock);
// A segment of the path between "/", "\" and "#" is "diary", "diary.md" or "diary.txt" (any case).
bool has_diary_segment(std::string_view path);
// The lower-cased text holds one of the promise words.
bool has_promise_word(std::string_view text);

}  // namespace ingest

}  // namespace tolva::vemora
