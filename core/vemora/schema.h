// The memory database's own tables, indexes, full-text tables and guard triggers, and `migrate`,
// which creates them in a new database and brings an older one up to date. Idempotent: running it
// again changes nothing. Runs on the caller's connection and thread.
#pragma once

#include <functional>
#include <string_view>

#include "common/result.h"
#include "vemora/db/conn.h"

namespace tolva::vemora {

// The update guard's creation statement: the one text used both to create the trigger and to
// recognise a stored trigger as current.
extern const std::string_view kUpdateGuardSql;

// The redaction placeholder, the only text a node's text may be changed to.
inline constexpr std::string_view kRedacted = "[REDACTED_BY_OWNER]";

Status migrate(Conn& conn);

// Runs a batch that opens the savepoint `savepoint` and releases it at its end; when a statement
// fails, undoes the batch to the savepoint and returns that statement's error. A batch stopped part
// way (a failure, or the program killed) thus leaves nothing of itself behind. Works inside or
// outside the caller's transaction.
Status run_under_savepoint(sql::Db& db, std::string_view batch, std::string_view savepoint);

// The same, run only when `needed` still holds once the write lock is held: another opener of the
// memory may have made the change between the caller's look and the lock, and some changes
// (adding a column) fail when made twice.
Status run_under_savepoint_if(sql::Db& db, const std::function<bool()>& needed, std::string_view batch,
                              std::string_view savepoint);

}  // namespace tolva::vemora
