// Opening, binding and wiping the digest pack.
#include "vemora/digest/pack_store.h"

#include <sys/stat.h>

#include <memory>

#include "common/unicode.h"
#include "vemora/engine.h"
#include "vemora/sem/sidecar.h"
#include "vemora/vec/vec_tables.h"

namespace tolva::vemora::digest {

namespace {

// Keeps a second SQLite file beside the main database and ties the two by the first node's uid,
// stored in pack_meta. The writable opening creates the tables and repairs that tie; the read-only
// one repairs nothing and yields no pack when the tie is missing or different. The view is built
// on the read-only opening and carries its connection along for the search.
constexpr int kWriteFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr int kReadFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;

// The busy time-out comes first: setting the journal mode needs the file's lock, and a second
// writer opening the pack at that moment (two sessions of one persona ingesting) would otherwise
// fail at once with "database is locked".
constexpr std::string_view kWritePragmas = "PRAGMA busy_timeout=5000; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;";

// Runs at every writable opening, hence IF NOT EXISTS throughout. The rowid of digest_fts equals
// digests.id, but no trigger links the tables, so a writer must change both. The key of pack_decay
// lets at most one digest stand in for an item.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS pack_meta(
  k TEXT PRIMARY KEY,
  v TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS digests(
  id INTEGER PRIMARY KEY,
  gkey TEXT NOT NULL UNIQUE,
  session_ref TEXT NOT NULL,
  topic_no INTEGER NOT NULL,
  first_at TEXT NOT NULL,
  last_at TEXT NOT NULL,
  n_src INTEGER NOT NULL,
  anchor_id INTEGER NOT NULL,
  text TEXT NOT NULL,
  src_hash TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS digest_src(
  digest_id INTEGER NOT NULL,
  node_id INTEGER NOT NULL,
  role TEXT NOT NULL,
  PRIMARY KEY(digest_id, node_id)
);
CREATE INDEX IF NOT EXISTS idx_digest_src_node ON digest_src(node_id);
CREATE VIRTUAL TABLE IF NOT EXISTS digest_fts USING fts5(search_text, tokenize='unicode61');
CREATE TABLE IF NOT EXISTS pack_decay(
  layer TEXT NOT NULL CHECK(layer IN('node','sem','event')),
  ref_id INTEGER NOT NULL,
  digest_id INTEGER NOT NULL,
  reason TEXT NOT NULL,
  PRIMARY KEY(layer, ref_id)
);
)sql";

// Clearing pack_meta also removes the stored uid, so open_ro refuses a wiped pack until it is
// bound again.
constexpr std::string_view kWipe =
    "DELETE FROM digests; DELETE FROM digest_src; DELETE FROM digest_fts; DELETE FROM pack_decay; DELETE FROM pack_meta;";

// The view's connection: reading through it changes only statement state, so a view that is
// itself const can still be searched.
struct PackConnection {
  mutable Conn conn;
};

std::optional<std::string> pack_first_uid(Conn& pack) {
  return pack.first_strict_text("SELECT v FROM pack_meta WHERE k='origin_first_uid'");
}

bool is_regular_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The wipe comes first because it would delete the new uid too. One transaction covers both, so
// old digests are never committed under the new uid. If the main database has no first uid, a
// bound pack ends up empty and unbound.
Status bind_to(Conn& pack, const std::optional<std::string>& pack_uid, const std::optional<std::string>& main_uid) {
  return in_write_transaction(pack, [&]() -> Status {
    if (pack_uid) TOLVA_TRY(wipe(pack));
    if (main_uid) {
      TOLVA_TRY_ASSIGN(auto stmt, pack.prepare("INSERT OR REPLACE INTO pack_meta VALUES('origin_first_uid', ?1)"));
      stmt.bind(1, *main_uid);
      TOLVA_TRY(stmt.run());
    }
    return ok();
  });
}

}  // namespace

std::optional<std::string> sidecar_path(Conn& main) { return vec::companion_path(main, ".pack.db"); }

Result<std::optional<Conn>> open_rw(Conn& main) {
  auto path = sidecar_path(main);
  if (!path) return std::optional<Conn>();
  struct stat st{};
  // Creating the file here gives it private permissions before SQLite writes to it. A failure is
  // left for the opening below to report.
  if (::stat(path->c_str(), &st) != 0) (void)create_private_file(*path);
  TOLVA_TRY_ASSIGN(Conn pack, Conn::open(*path, kWriteFlags));
  TOLVA_TRY(pack.exec(kWritePragmas));
  // Entering WAL mode can create the "-wal" and "-shm" files, so the modes are set once they may
  // exist, and again after the schema is written.
  ensure_sqlite_wal_0600(*path);
  TOLVA_TRY(pack.exec(kSchema));
  ensure_sqlite_wal_0600(*path);

  const auto main_uid = sem::main_db_first_uid(main);
  const auto pack_uid = pack_first_uid(pack);
  // Two absent uids compare equal, so a new pack beside a main database without nodes stays
  // unbound.
  if (main_uid != pack_uid) TOLVA_TRY(bind_to(pack, pack_uid, main_uid));
  return std::optional<Conn>(std::move(pack));
}

std::optional<Conn> open_ro(Conn& main) {
  auto path = sidecar_path(main);
  if (!path || !is_regular_file(*path)) return std::nullopt;
  auto pack = Conn::open(*path, kReadFlags);
  if (!pack) return std::nullopt;
  (void)pack->exec("PRAGMA busy_timeout=2000;");  // without it a read fails at once while forgetting writes
  auto pack_uid = pack_first_uid(*pack);
  if (!pack_uid) return std::nullopt;
  auto main_uid = sem::main_db_first_uid(main);
  // Unlike in open_rw, two absent uids are no match here.
  if (!main_uid || *main_uid != *pack_uid) return std::nullopt;
  return std::move(*pack);
}

std::optional<PackView> open_view(Conn& main) {
  auto pack = open_ro(main);
  if (!pack) return std::nullopt;
  PackView view;
  if (auto stmt = pack->prepare("SELECT layer, ref_id FROM pack_decay")) {
    for (;;) {
      auto row = stmt->step();
      if (!row || !*row) break;
      auto layer = stmt->strict_text(0);
      auto ref_id = stmt->strict_int64(1);
      if (!layer || !ref_id) continue;
      // The table's CHECK allows three layers, so what remains for other_ids is "event".
      IdSet& into = *layer == "node" ? view.node_ids : *layer == "sem" ? view.sem_ids : view.other_ids;
      into.insert(*ref_id);
    }
  }
  // The statement above has gone out of scope by now, so none is open on the connection when it
  // moves.
  view.search_state = std::make_shared<const PackConnection>(PackConnection{std::move(*pack)});
  return view;
}

Conn* view_connection(const PackView& view) {
  if (!view.search_state) return nullptr;
  // The pointer is borrowed and is valid only while the view's search_state lives.
  return &std::static_pointer_cast<const PackConnection>(view.search_state)->conn;
}

Status wipe(Conn& pack) { return pack.exec(kWipe); }

Status in_write_transaction(Conn& conn, const std::function<Status()>& body) {
  TOLVA_TRY(conn.exec("BEGIN IMMEDIATE"));
  Status done = body();
  if (done) done = conn.exec("COMMIT");
  // SQLite ends the transaction itself on some errors, and a ROLLBACK would then fail. Its result
  // is ignored so that the first error reaches the caller.
  if (!done && !conn.autocommit()) (void)conn.exec("ROLLBACK");
  return done;
}

}  // namespace tolva::vemora::digest
