// Id sets read from the main database for digest planning: every id a query yields, or only
// those of a few candidates, probed one by one. Never fails: a failure gives fewer ids. Runs on
// the caller's connection and thread.
#pragma once

#include <string_view>

#include "vemora/db/conn.h"
#include "vemora/services/recall_services.h"

namespace tolva::vemora::digest {

// Up to this many candidates are probed one by one; more are answered by one full scan.
inline constexpr size_t kPointQueryLimit = 256;

// Column 0 of every row of a query without parameters; unreadable rows are skipped, a query that
// does not prepare gives the empty set.
IdSet ids_with(Conn& conn, std::string_view all_sql);

// With candidates (at most kPointQueryLimit): those for which `one_sql` (parameter ?1, the id)
// yields a row. Without candidates, or with more: ids_with(all_sql), which may hold other ids
// too, so callers only test their candidates against the result.
IdSet ids_with_for(Conn& conn, std::string_view all_sql, std::string_view one_sql, const IdSet* candidates);

}  // namespace tolva::vemora::digest
