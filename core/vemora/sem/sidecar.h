// The semantic sidecar "<main database>.sem.db": finding it beside the main memory database,
// opening it read-only only when it was built from this very database, reading a claim row, and
// the rule that says whether its stored vectors compare with the current embedding model's. Never
// written; a connection belongs to the one search call that opened it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "vemora/db/conn.h"
#include "vemora/services/recall_services.h"

namespace tolva::vemora::sem {

// The claim row query: one claim with the context node of its source row (0 without one).
inline constexpr std::string_view kClaimRowSql =
    "SELECT c.claim_id, c.origin_node_id, c.sub_idx, c.origin_uid, c.at_utc, c.dk, c.card_type, c.subject_key, "
    "c.slot_key, c.fact, c.entities, c.aliases, c.event_date_start, c.event_date_end, c.date_precision, "
    "c.speech_act, c.evidence_span, c.user_confirmed, c.tainted_arm, c.supersedes_node_id, "
    "c.superseded_by_node_id, COALESCE(s.context_node_id, 0), s.context_uid "
    "FROM sem_claims c LEFT JOIN sem_sources s ON s.claim_id = c.claim_id WHERE c.claim_id = ?1";

// The main database's file name followed by ".sem.db"; absent for a main database without a file
// name (in memory, temporary), one that is not UTF-8, or when no regular file is there.
std::optional<std::string> sidecar_path(Conn& main);

// The uid of the main database's first node; absent when it has none or the query fails.
std::optional<std::string> main_db_first_uid(Conn& main);

// The sidecar, read-only, when it exists, has cards and names this main database's first node as
// its origin; absent otherwise (nothing is reported).
std::optional<Conn> open_sem_ro(Conn& main);

// A row of kClaimRowSql as a record; a NULL or wrong type in any of the first 21 columns is the
// error, the context node reads as 0 when unreadable.
Result<SemClaimRecord> load_claim_row(const Stmt& row);

// Whether vectors stored under the dimension label `stored` compare with the query vectors the
// model gives under `current`: equal labels, or "default" against the native size of one of the
// models whose size is known.
bool embed_dims_compatible(std::string_view model, std::string_view stored, std::string_view current);

}  // namespace tolva::vemora::sem
