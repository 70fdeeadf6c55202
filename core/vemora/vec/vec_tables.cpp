// Vector tables, their label and the lane's health row.
#include "vemora/vec/vec_tables.h"


#include "common/time_format.h"
#include "common/unicode.h"

namespace tolva::vemora::vec {

namespace {

// The key is the pair (node_id, win), so one node may own several vectors as long as their win
// values differ.
constexpr std::string_view kCreateVecs =
    "CREATE TABLE IF NOT EXISTS vecs(node_id INTEGER NOT NULL, win INTEGER NOT NULL, dim INTEGER NOT NULL, "
    "vec BLOB NOT NULL, PRIMARY KEY(node_id, win))";
constexpr std::string_view kCreateMeta = "CREATE TABLE IF NOT EXISTS vec_meta(k TEXT PRIMARY KEY, v TEXT NOT NULL)";
// The CHECK allows only the row with id 1, which is why the upserts below all insert id 1 and
// conflict on it. The default of 0 for fails matters to kLaneOff, which may create the row without
// naming that column.
constexpr std::string_view kCreateHealth =
    "CREATE TABLE IF NOT EXISTS vec_health(id INTEGER PRIMARY KEY CHECK(id=1), last_ok_at TEXT, "
    "fails INTEGER NOT NULL DEFAULT 0, last_fail_at TEXT, last_err TEXT, lane_off_since TEXT, "
    "lane_off_reason TEXT)";

// The flat index's fingerprint counts the rows of one dimension and blob length; this index
// answers it without reading the table's vectors.
constexpr std::string_view kCreateDimIndex =
    "CREATE INDEX IF NOT EXISTS vecs_by_dim ON vecs(dim, length(vec), node_id)";

// A success ends the run of failures: with fails at 3 it goes to 0 and last_err is cleared, while
// last_fail_at and the lane_off columns keep their values.
constexpr std::string_view kRecordOk =
    "INSERT INTO vec_health(id, last_ok_at, fails) VALUES(1, ?1, 0)\n"
    "         ON CONFLICT(id) DO UPDATE SET last_ok_at=?1, fails=0, last_err=NULL";
// The first failure inserts fails=1 and later ones add to the stored count. last_ok_at is
// untouched, so the row still tells when the lane last worked.
constexpr std::string_view kRecordFail =
    "INSERT INTO vec_health(id, fails, last_fail_at, last_err) VALUES(1, 1, ?1, ?2)\n"
    "         ON CONFLICT(id) DO UPDATE SET fails=fails+1, last_fail_at=?1, last_err=?2";
constexpr std::string_view kLaneOff =
    "INSERT INTO vec_health(id, lane_off_since, lane_off_reason) VALUES(1, ?1, ?2)\n"
    "                 ON CONFLICT(id) DO UPDATE SET lane_off_since=COALESCE(lane_off_since, ?1), "
    "lane_off_reason=?2";
// Setting lane_off_since back to NULL lets the COALESCE in kLaneOff take a new stamp at the next
// block. If the row does not exist, nothing is updated, and its absence already means that no
// block is recorded.
constexpr std::string_view kLaneOn = "UPDATE vec_health SET lane_off_since=NULL, lane_off_reason=NULL WHERE id=1";

// Arguments follow the parameter numbers, not their occurrences: ?1 stands twice in the upserts
// but is passed once. A statement that cannot be prepared, for example because its table is
// missing, is skipped.
template <class... Args>
void run_ignoring_errors(Conn& conn, std::string_view sql, Args&&... args) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return;
  stmt->bind_all(std::forward<Args>(args)...);
  (void)stmt->run();
}

}  // namespace

// The index comes last because SQLite can create it only once vecs exists.
void ensure_schema(Conn& conn) {
  (void)conn.exec(kCreateVecs);
  (void)conn.exec(kCreateMeta);
  (void)conn.exec(kCreateHealth);
  (void)conn.exec(kCreateDimIndex);
}

std::optional<VecLabel> meta_read(Conn& conn) {
  auto model = conn.first_text("SELECT v FROM vec_meta WHERE k='model'");
  if (!model) return std::nullopt;
  auto dim = conn.first_text("SELECT v FROM vec_meta WHERE k='dim'");
  return VecLabel{std::move(*model), dim ? std::move(*dim) : std::string("default")};
}

bool vecs_empty(Conn& conn) { return conn.first_int64("SELECT EXISTS(SELECT 1 FROM vecs)").value_or(0) == 0; }

// The suffix goes after the whole name and replaces no extension: "memory.db" with ".idx" gives
// "memory.db.idx".
std::optional<std::string> companion_path(Conn& conn, std::string_view suffix) {
  auto name = conn.main_file_name();
  if (!name || name->empty() || !utf8::is_valid(*name)) return std::nullopt;
  return *name + std::string(suffix);
}

std::string now_stamp(const Clock& clock) { return format_local(clock.now(), "%d.%m %H:%M:%S"); }

// The schema is ensured before the write, so the first record in a new database has a table to
// land in.
void record_ok(Conn& conn, const Clock& clock) {
  ensure_schema(conn);
  run_ignoring_errors(conn, kRecordOk, now_stamp(clock));
}

void record_fail(Conn& conn, std::string_view error, const Clock& clock) {
  ensure_schema(conn);
  run_ignoring_errors(conn, kRecordFail, now_stamp(clock), utf8::prefix(error, 120));
}

// The presence of a reason decides, not its text: an empty string still switches the lane off.
void set_lane_off(Conn& conn, const std::optional<std::string>& reason, const Clock& clock) {
  ensure_schema(conn);
  if (reason) {
    run_ignoring_errors(conn, kLaneOff, now_stamp(clock), *reason);
  } else {
    (void)conn.exec(kLaneOn);
  }
}

std::optional<std::string> lane_block_reason(Conn& conn, const EmbedProvider& provider) {
  auto label = meta_read(conn);
  if (!label) {
    // Without stored vectors there is nothing a provider could mismatch, so a missing label does
    // not block. An unreadable vecs table counts as empty here and also gives no reason.
    if (vecs_empty(conn)) return std::nullopt;
    return "у векторов нет метки модели (база до 0.15-хотфикса) — нужен vemo vec-reindex";
  }
  std::string model = provider.model();
  std::string dim = provider.dim();
  // Both parts must match. A label without a 'dim' row reads as "default", so a provider with the
  // same model but dim "1024" is blocked.
  if (model == label->model && dim == label->dim) return std::nullopt;
  return "метка векторов " + label->model + "/" + label->dim + " не совпадает с env " + model + "/" + dim +
         " — нужен vemo vec-reindex";
}

}  // namespace tolva::vemora::vec
