// The memory database's own tables, indexes, full-text tables and guard triggers, and `migrate`,
// which creates them in a new database and brings an older one up to date. Idempotent: running it
// again changes nothing. Runs on the caller's connection and thread.
#pragma once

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

}  // namespace tolva::vemora
