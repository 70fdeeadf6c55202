// Opening and reading the semantic sidecar.
#include "vemora/sem/sidecar.h"

#include <array>
#include <filesystem>
#include <utility>

#include "common/unicode.h"
#include "vemora/vec/vec_tables.h"

namespace tolva::vemora::sem {

namespace {

// Locates the sidecar file, opens it and ties it to the main database by comparing the uid of the
// first node with the origin recorded in sem_meta. Each obstacle on the way gives an absent value,
// so callers treat a foreign sidecar like a missing one. The claim reader and the dimension rule
// work on what such a connection returns. This table lets the label "default" be matched with a
// model's explicit size.
struct NativeSize {
  std::string_view model;
  std::string_view dim;
};

constexpr std::array<NativeSize, 3> kNativeSizes = {{
    {"text-embedding-3-small", "1536"},
    {"text-embedding-ada-002", "1536"},
    {"text-embedding-3-large", "3072"},
}};

}  // namespace

std::optional<std::string> sidecar_path(Conn& main) {
  auto path = vec::companion_path(main, ".sem.db");
  std::error_code ec;
  // The error_code overload keeps a file system error from throwing; it counts as no file.
  if (!path || !std::filesystem::is_regular_file(*path, ec)) return std::nullopt;
  return path;
}

std::optional<std::string> main_db_first_uid(Conn& main) {
  return main.first_strict_text("SELECT uid FROM nodes ORDER BY id ASC LIMIT 1");
}

std::optional<Conn> open_sem_ro(Conn& main) {
  auto path = sidecar_path(main);
  if (!path) return std::nullopt;
  // Read-only mode also keeps SQLite from creating the file if it vanishes after the check.
  // NOMUTEX leaves out the connection's lock, so two threads must not use it at once.
  auto sem = Conn::open(*path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!sem) return std::nullopt;
  (void)sem->exec("PRAGMA busy_timeout=2000;");  // a read may wait for a writer; failing is harmless
  if (!table_exists(*sem, "sem_cards")) return std::nullopt;
  auto first_uid = main_db_first_uid(main);
  if (!first_uid) return std::nullopt;
  auto origin = sem->first_strict_text("SELECT v FROM sem_meta WHERE k='origin_first_uid'");
  // The first node is the one with the smallest id; once it is removed from the main database, a
  // sidecar that records its uid is no longer opened.
  if (!origin || *origin != *first_uid) return std::nullopt;
  return std::move(*sem);
}

// Column numbers follow kClaimRowSql, and both must change together. The first unreadable required
// column ends the read with its error.
Result<SemClaimRecord> load_claim_row(const Stmt& row) {
  SemClaimRecord r;
  TOLVA_TRY_ASSIGN(r.claim_id, row.strict_int64(0));
  TOLVA_TRY_ASSIGN(r.origin_node_id, row.strict_int64(1));
  TOLVA_TRY_ASSIGN(r.sub_idx, row.strict_int64(2));
  TOLVA_TRY_ASSIGN(r.origin_uid, row.strict_text(3));
  TOLVA_TRY_ASSIGN(r.at_utc, row.strict_text(4));
  TOLVA_TRY_ASSIGN(r.dk, row.strict_int64(5));
  TOLVA_TRY_ASSIGN(r.card_type, row.strict_text(6));
  TOLVA_TRY_ASSIGN(r.subject_key, row.strict_text(7));
  TOLVA_TRY_ASSIGN(r.slot_key, row.strict_text(8));
  TOLVA_TRY_ASSIGN(r.fact, row.strict_text(9));
  TOLVA_TRY_ASSIGN(r.entities, row.strict_text(10));
  TOLVA_TRY_ASSIGN(r.aliases, row.strict_text(11));
  TOLVA_TRY_ASSIGN(r.event_date_start, row.strict_text(12));
  TOLVA_TRY_ASSIGN(r.event_date_end, row.strict_text(13));
  TOLVA_TRY_ASSIGN(r.date_precision, row.strict_text(14));
  TOLVA_TRY_ASSIGN(r.speech_act, row.strict_text(15));
  TOLVA_TRY_ASSIGN(r.evidence_span, row.strict_text(16));
  TOLVA_TRY_ASSIGN(int64_t confirmed, row.strict_int64(17));
  TOLVA_TRY_ASSIGN(int64_t tainted, row.strict_int64(18));
  TOLVA_TRY_ASSIGN(r.supersedes_node_id, row.strict_int64(19));
  TOLVA_TRY_ASSIGN(r.superseded_by_node_id, row.strict_int64(20));
  r.user_confirmed = confirmed != 0;
  r.tainted_arm = tainted != 0;
  r.context_node_id = row.strict_int64(21).value_or(0);
  // A claim without a source row has NULL here, which is no error: the uid keeps its default.
  if (auto uid = row.strict_text(22)) r.context_uid = std::move(*uid);
  return r;
}

// Compares labels only; that both sides come from `model` is taken as given. For
// text-embedding-3-large "default" fits "3072" but not "1024", in either direction. Two different
// explicit sizes never fit, and an unlisted model passes only with equal labels.
bool embed_dims_compatible(std::string_view model, std::string_view stored, std::string_view current) {
  if (stored == current) return true;
  for (const NativeSize& known : kNativeSizes) {
    if (known.model != model) continue;
    return (stored == "default" && current == known.dim) || (current == "default" && stored == known.dim);
  }
  return false;
}

}  // namespace tolva::vemora::sem
