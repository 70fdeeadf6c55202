// The digest pack "<main database>.pack.db": its path beside the main memory database, its schema,
// its binding to one main database (the uid of that database's first node) and the three ways of
// opening it — writable, read-only, and as the view recall reads. Every opening makes its own
// connection for the calling thread; the caller owns it. A main database without a file has no pack.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "vemora/db/conn.h"
#include "vemora/services/recall_services.h"

namespace tolva::vemora::digest {

// The main database's file name followed by ".pack.db"; absent for a main database without a
// file name (in memory, temporary) or with one that is not UTF-8.
std::optional<std::string> sidecar_path(Conn& main);

// Opens the pack for writing, creating the file (mode 0600) and its tables when needed, and binds
// it to the main database: a pack bound to another database is emptied first, in one
// transaction. Absent when the main database has no pack path; the error is SQLite's text.
Result<std::optional<Conn>> open_rw(Conn& main);

// The pack read-only, only when its file exists and it is bound to this main database.
std::optional<Conn> open_ro(Conn& main);

// open_ro with the ids of every item the pack's digests stand in for, by layer; the view owns
// the connection, which its search reads through.
std::optional<PackView> open_view(Conn& main);
// The view's pack connection; null for a view that open_view did not make.
Conn* view_connection(const PackView& view);

// Deletes every row of the pack's five tables; opens no transaction of its own.
Status wipe(Conn& pack);

// BEGIN IMMEDIATE, the body, COMMIT; when the body or COMMIT fails, the transaction is rolled back
// (if still open) and that failure's text returned.
Status in_write_transaction(Conn& conn, const std::function<Status()>& body);

}  // namespace tolva::vemora::digest
