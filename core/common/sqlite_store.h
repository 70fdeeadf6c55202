// Opening the database of a store that every operation opens anew (the run ledger, the usage
// ledger): private from its creation, with the busy wait set, and with its set-up batch run under
// an advisory lock so that connections setting up a new file together all succeed. Stateless;
// safe from any thread; the caller owns the returned connection.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/sqlite.h"

namespace tolva::sql {

// Where opening failed, for the store to word its own error text: `open` covers the set-up lock,
// the private file and SQLite's open; `schema` the set-up batch. `text` is the system's or
// SQLite's own message.
struct StoreOpenFailure {
  enum class Stage { open, schema } stage;
  std::string text;
};

inline constexpr int kStoreBusyTimeoutMs = 5000;

// Opens or creates the database at `path` (its folder must exist): the file is made 0600 before
// SQLite opens it, the busy time-out is kStoreBusyTimeoutMs, then `schema` runs while the lock
// "<path>.lock" is held, and the file is set to 0600 again (a failure of that is ignored).
std::expected<Db, StoreOpenFailure> open_private_store(const std::filesystem::path& path, std::string_view schema);

}  // namespace tolva::sql
