// Id sets by full scan or by point probes.
#include "vemora/digest/id_sets.h"

namespace tolva::vemora::digest {

// Collects ids from SQL queries: a scan gathers the whole result, while a small candidate set is
// probed with one statement rebound per id. A failed step ends a scan but skips just one id when
// probing.
IdSet ids_with(Conn& conn, std::string_view all_sql) {
  IdSet ids;
  auto stmt = conn.prepare(all_sql);
  if (!stmt) return ids;
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) break;
    if (auto id = stmt->strict_int64(0)) ids.insert(*id);
  }
  return ids;
}

IdSet ids_with_for(Conn& conn, std::string_view all_sql, std::string_view one_sql, const IdSet* candidates) {
  // A null pointer means no restriction; an empty set needs no query.
  if (candidates && candidates->empty()) return {};
  if (!candidates || candidates->size() > kPointQueryLimit) return ids_with(conn, all_sql);
  IdSet ids;
  auto stmt = conn.prepare(one_sql);
  if (!stmt) return ids;
  for (int64_t id : *candidates) {
    stmt->reset();
    stmt->bind(1, id);
    auto row = stmt->step();
    if (row && *row) ids.insert(id);
  }
  return ids;
}

}  // namespace tolva::vemora::digest
