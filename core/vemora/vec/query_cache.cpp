// Query embedding cache.
#include "vemora/vec/query_cache.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "common/environment.h"
#include "vemora/engine.h"
#include "vemora/lexicon/decimal.h"
#include "vemora/vec/flat_index.h"
#include "vemora/vec/hash_items.h"

namespace tolva::vemora::vec {

namespace {

constexpr std::string_view kCohereBase = "https://api.cohere.com/v1";
constexpr std::string_view kOpenAiBase = "https://api.openai.com/v1";

constexpr std::string_view kCreateCache =
    "CREATE TABLE IF NOT EXISTS vec_qcache(qhash TEXT PRIMARY KEY, dim INTEGER NOT NULL, vec BLOB NOT NULL, "
    "at_utc TEXT NOT NULL)";
// By row id: a replaced row gets a new one, a hit refreshes nothing, so the oldest writes go first.
std::string prune_sql() {
  // With rowids 1 to 1001 in the table, the inner SELECT keeps 2 to 1001 and only row 1 is
  // deleted.
  return "DELETE FROM vec_qcache WHERE rowid NOT IN (SELECT rowid FROM vec_qcache ORDER BY rowid DESC LIMIT " +
         std::to_string(kQueryCacheRows) + ")";
}

// Goes only into the cache key, so vectors obtained under one base are not returned after the base
// changes. Any kind other than "cohere" gets the OpenAI base.
std::string base_text(const EmbedProvider& provider) {
  if (auto base = env_text("VEMORA_EMBED_BASE")) return *base;
  return std::string(provider.kind() == "cohere" ? kCohereBase : kOpenAiBase);
}

// The cache's connection, or none when the file cannot be made or opened.
std::optional<Conn> open_cache(const std::string& path) {
  (void)create_private_file(path);
  (void)ensure_mode_0600(path);
  auto conn = Conn::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  // The timeout lets a statement wait up to 5 seconds for another connection's lock instead of
  // failing at once. Should creating the table fail, the connection is still returned: the
  // statements on it then fail to prepare, which reads as a miss and stores nothing.
  if (!conn || !conn->exec("PRAGMA busy_timeout=5000")) return std::nullopt;
  (void)conn->exec(kCreateCache);
  ensure_sqlite_wal_0600(path);
  return std::move(*conn);
}

std::optional<std::vector<float>> lookup(Conn& cache, const std::string& key, uint64_t want_dim) {
  auto stmt = cache.prepare("SELECT vec, dim FROM vec_qcache WHERE qhash=?1");
  if (!stmt) return std::nullopt;
  stmt->bind(1, key);
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  const int64_t dim = stmt->int64(1);
  const std::string blob = stmt->blob(0);
  // A row of dimension 1536 must hold 6144 bytes. A `want_dim` of 0 accepts whatever dimension was
  // stored. A row refused here counts as a miss, and the store that follows replaces it under the
  // same key.
  if (dim < 1 || (want_dim != 0 && want_dim != static_cast<uint64_t>(dim)) ||
      blob.size() != 4 * static_cast<uint64_t>(dim)) {
    return std::nullopt;
  }
  return floats_of_blob(blob);
}

void store(Conn& cache, const std::string& key, const std::vector<float>& v, const Clock& clock) {
  // REPLACE drops the old row of the same key and inserts a new one, so the rewritten entry counts
  // as the newest when pruning.
  if (auto stmt = cache.prepare("INSERT OR REPLACE INTO vec_qcache(qhash, dim, vec, at_utc) VALUES(?1, ?2, ?3, ?4)")) {
    stmt->bind(1, key).bind(2, static_cast<int64_t>(v.size()));
    stmt->bind_blob(3, std::string_view(reinterpret_cast<const char*>(v.data()), v.size() * 4));
    stmt->bind(4, now_stamp(clock));
    (void)stmt->run();
  }
  (void)cache.exec(prune_sql());
}

Result<std::vector<float>> embed_one(const EmbedProvider& provider, std::string_view query) {
  TOLVA_TRY_ASSIGN(auto vectors, provider.embed({std::string(query)}));
  if (vectors.empty()) return fail("пустой вектор запроса");
  // Checked before the vector is returned, so one NaN or infinity stops it ahead of `store`.
  for (float v : vectors.front()) {
    if (!std::isfinite(v)) return fail("нечисловой компонент вектора запроса");
  }
  return std::move(vectors.front());
}

}  // namespace

// "1536" gives 1536; a label that doesn't parse gives 0, which `lookup` takes as no constraint.
uint64_t expected_dim(std::string_view dim_label) { return lex::parse_unsigned_option(dim_label).value_or(0); }

// Changing the order or the set of hashed items makes every stored row unreachable.
std::string query_cache_key(const EmbedProvider& provider, std::string_view query) {
  const uint64_t hash = HashItems()
                           .text(provider.model())
                           .integer(expected_dim(provider.dim()))
                           .text(base_text(provider))
                           .text(query)
                           .finish();
  // 64 bits take at most 16 hexadecimal digits, plus the terminating NUL; leading zeros are not
  // written.
  char digits[17];
  std::snprintf(digits, sizeof digits, "%llx", static_cast<unsigned long long>(hash));
  return digits;
}

Result<std::vector<float>> embed_query_cached(Conn& conn, const EmbedProvider& provider, std::string_view query,
                                              const Clock& clock) {
  const auto path = companion_path(conn, ".qcache");
  std::optional<Conn> cache = path ? open_cache(*path) : std::nullopt;
  if (!cache) return embed_one(provider, query);
  const std::string key = query_cache_key(provider, query);
  if (auto hit = lookup(*cache, key, expected_dim(provider.dim()))) return std::move(*hit);
  // A provider error returns here, so failures are never stored and the next call asks again.
  TOLVA_TRY_ASSIGN(auto vector, embed_one(provider, query));
  store(*cache, key, vector, clock);
  return vector;
}

}  // namespace tolva::vemora::vec
