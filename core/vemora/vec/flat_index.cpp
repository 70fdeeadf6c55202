// Flat quantised vector index: fingerprint, build and load.
#include "vemora/vec/flat_index.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>

#include "common/environment.h"
#include "common/files.h"
#include "vemora/vec/hash_items.h"
#include "vemora/vec/vec_tables.h"

namespace tolva::vemora::vec {

static_assert(std::endian::native == std::endian::little, "the index file is little-endian");

namespace {

std::atomic<uint64_t> gen_seq{0};

constexpr std::string_view kKeptRows = "dim=?1 AND length(vec)=4*?1";

bool debug_on() { return env_text("VEMO_DEBUG").has_value(); }
void debug_line(bool debug, std::string_view line) {
  if (debug) std::cerr << "[vecflat] " << line << "\n";
}

// A label as the generation hashes take it: 0 for none, else 1, its model and its dimension.
HashItems& with_label(HashItems& items, const std::optional<VecLabel>& l) {
  if (!l) return items.integer(0);
  return items.integer(1).text(l->model).text(l->dim);
}

// The index dimension: the first row's dim; none for an empty or unreadable table.
std::optional<int64_t> index_dim(Conn& conn) { return conn.first_int64("SELECT dim FROM vecs ORDER BY rowid LIMIT 1"); }

std::string read_gen(Conn& conn) { return conn.first_text("SELECT v FROM vec_meta WHERE k='gen'").value_or(""); }

std::string new_generation(int64_t count) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const int64_t ns = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  return std::to_string(static_cast<uint32_t>(::getpid())) + "-" + std::to_string(ns) + "-" +
         std::to_string(gen_seq.fetch_add(1)) + "-" + std::to_string(count);
}

// The four aggregates of the fingerprint; none when a query fails (they then all read 0).
struct RowAggregate {
  int64_t count = 0, min_rowid = 0, max_rowid = 0, sum_node_id = 0;
};

std::optional<RowAggregate> kept_rows_aggregate(Conn& conn, int64_t dim) {
  auto stmt = conn.prepare("SELECT count(*), coalesce(min(rowid),0), coalesce(max(rowid),0), "
                           "coalesce(sum(node_id),0) FROM vecs WHERE " + std::string(kKeptRows));
  if (!stmt) return std::nullopt;
  stmt->bind(1, dim);
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return RowAggregate{stmt->int64(0), stmt->int64(1), stmt->int64(2), stmt->int64(3)};
}

// True when no row has another dimension or blob length than the kept ones: four seeks into
// vecs_by_dim, one on each side of the kept key (SQLite orders all values, so a value differs from
// the kept one exactly when it sorts below or above it).
bool every_row_kept(Conn& conn, int64_t dim) {
  auto stmt = conn.prepare(
      "SELECT EXISTS(SELECT 1 FROM vecs WHERE dim < ?1) OR EXISTS(SELECT 1 FROM vecs WHERE dim > ?1) "
      "OR EXISTS(SELECT 1 FROM vecs WHERE dim = ?1 AND length(vec) < 4*?1) "
      "OR EXISTS(SELECT 1 FROM vecs WHERE dim = ?1 AND length(vec) > 4*?1)");
  if (!stmt) return false;
  stmt->bind(1, dim);
  auto row = stmt->step();
  return row && *row && stmt->int64(0) == 0;
}

// The kept rows' aggregates when every row is kept, from forms that SQLite answers without
// visiting each row four times: the count from the b-tree's pages, the rowids from its ends, the
// sum over the smallest index (in node id order, as the kept rows' sum, so an overflow fails
// both alike). At a million rows this is about a quarter of the time of the filtered aggregate.
std::optional<RowAggregate> whole_table_aggregate(Conn& conn) {
  auto count = conn.first_int64("SELECT count(*) FROM vecs");
  auto min_rowid = conn.first_int64("SELECT coalesce(min(rowid),0) FROM vecs");
  auto max_rowid = conn.first_int64("SELECT coalesce(max(rowid),0) FROM vecs");
  auto sum = conn.first_int64("SELECT coalesce(sum(node_id),0) FROM vecs");
  if (!count || !min_rowid || !max_rowid || !sum) return std::nullopt;
  return RowAggregate{*count, *min_rowid, *max_rowid, *sum};
}

uint64_t hash_vecs_prefix(Conn& conn, int64_t dim, uint64_t limit) {
  HashItems items;
  auto stmt = conn.prepare("SELECT node_id, dim, vec FROM vecs WHERE " + std::string(kKeptRows) +
                           " ORDER BY rowid ASC LIMIT ?2");
  if (!stmt) return items.finish();
  stmt->bind(1, dim).bind(2, static_cast<int64_t>(std::min<uint64_t>(limit, std::numeric_limits<int64_t>::max())));
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) break;
    const std::string blob = stmt->blob(2);
    items.integer(static_cast<uint64_t>(stmt->int64(0)))
        .integer(static_cast<uint64_t>(stmt->int64(1)))
        .integer(blob.size())
        .raw(blob);
  }
  return items.finish();
}

template <class T>
void put(std::string& out, size_t at, T value) {
  std::memcpy(out.data() + at, &value, sizeof(T));
}
template <class T>
T get(std::string_view in, size_t at) {
  T value;
  std::memcpy(&value, in.data() + at, sizeof(T));
  return value;
}

struct Header {
  uint32_t version = 0;
  uint64_t n = 0;
  uint64_t dim = 0;
  VecsFingerprint fp;
};

enum class FileState { absent, old_version, current };

FileState file_state(std::string_view bytes) {
  if (bytes.size() < 24) return FileState::absent;
  const uint32_t version = get<uint32_t>(bytes, 0);
  if (get<uint32_t>(bytes, 4) != kFlatMagic) return FileState::absent;
  if (version == 1 || version == 2) return FileState::old_version;
  if (version == kFlatVersion && bytes.size() >= kFlatHeaderBytes) return FileState::current;
  return FileState::absent;
}

Header read_header(std::string_view bytes) {
  Header h;
  h.version = get<uint32_t>(bytes, 0);
  h.n = get<uint64_t>(bytes, 8);
  h.dim = get<uint64_t>(bytes, 16);
  h.fp.count = static_cast<int64_t>(h.n);
  h.fp.min_rowid = get<int64_t>(bytes, 24);
  h.fp.max_rowid = get<int64_t>(bytes, 32);
  h.fp.sum_node_id = get<int64_t>(bytes, 40);
  h.fp.generation_hash = get<uint64_t>(bytes, 48);
  return h;
}

// True when the file is as long as its header says (every size computed without overflow).
bool sizes_hold(std::string_view bytes, const Header& h) {
  uint64_t per_vector = 0, body = 0, total = 0;
  return !__builtin_add_overflow(h.dim, uint64_t{16}, &per_vector) && !__builtin_mul_overflow(h.n, per_vector, &body) &&
         !__builtin_add_overflow(body, uint64_t{kFlatHeaderBytes}, &total) && bytes.size() >= total;
}

// A file cut short (a crash, a full disk) is rebuilt too, rather than leaving every later run to
// the SQL scan.
bool needs_rebuild(std::string_view bytes, FileState state, const Header& h, const VecsFingerprint& fp) {
  if (state != FileState::current || !sizes_hold(bytes, h)) return true;
  const auto n = static_cast<int64_t>(h.n);
  if (fp.count < n) return true;
  if (fp.min_rowid != h.fp.min_rowid || fp.generation_hash != h.fp.generation_hash) return true;
  if (fp.count == n && (fp.max_rowid != h.fp.max_rowid || fp.sum_node_id != h.fp.sum_node_id)) return true;
  // Up to 5 % of the rows may be newer than the file before it is rebuilt.
  return fp.count > n && 20 * (fp.count - n) > fp.count;
}

// The index of a version-3 file whose sizes all hold; none otherwise.
std::optional<FlatIndex> parse_index(std::shared_ptr<const MappedFile> file) {
  const std::string_view bytes = file->bytes();
  if (file_state(bytes) != FileState::current) return std::nullopt;
  const Header h = read_header(bytes);
  if (h.n < 1 || h.dim < 1) return std::nullopt;
  if (!sizes_hold(bytes, h)) return std::nullopt;
  FlatIndex index;
  index.dim = h.dim;
  index.ids.resize(h.n);
  index.norms.resize(h.n);
  index.scales.resize(h.n);
  std::memcpy(index.ids.data(), bytes.data() + kFlatHeaderBytes, 8 * h.n);
  std::memcpy(index.norms.data(), bytes.data() + kFlatHeaderBytes + 8 * h.n, 4 * h.n);
  std::memcpy(index.scales.data(), bytes.data() + kFlatHeaderBytes + 12 * h.n, 4 * h.n);
  index.codes_offset = kFlatHeaderBytes + 16 * h.n;
  index.bytes = bytes;
  index.mapping = file.get();
  index.storage = std::move(file);
  return index;
}

}  // namespace

std::vector<float> floats_of_blob(std::string_view blob) {
  std::vector<float> out(blob.size() / 4);
  if (!out.empty()) std::memcpy(out.data(), blob.data(), out.size() * 4);
  return out;
}

float euclidean_norm(const std::vector<float>& x) {
  float sum = 0.0f;
  for (float v : x) sum += v * v;
  return std::sqrt(sum);
}

float vector_norm(const std::vector<float>& x) { return std::max(euclidean_norm(x), 1e-9f); }

QuantisedVector quantise(const std::vector<float>& x) {
  QuantisedVector q;
  q.codes.assign(x.size(), 0);
  float peak = 0.0f;
  bool finite = true;
  for (float v : x) {
    if (!std::isfinite(v)) finite = false;
    if (!std::isnan(v)) peak = std::max(peak, std::fabs(v));
  }
  q.scale = std::max(peak / 127.0f, 1e-12f);
  if (!finite) return q;
  for (size_t i = 0; i < x.size(); ++i) {
    q.codes[i] = static_cast<int8_t>(std::clamp(std::round(x[i] / q.scale), -127.0f, 127.0f));
  }
  return q;
}

std::optional<std::string> vecflat_path(Conn& conn) { return companion_path(conn, ".vecflat"); }

VecsFingerprint vecs_fingerprint(Conn& conn, bool limited, uint64_t limit) {
  VecsFingerprint fp;
  const int64_t dim = index_dim(conn).value_or(0);
  if (auto rows = every_row_kept(conn, dim) ? whole_table_aggregate(conn) : kept_rows_aggregate(conn, dim)) {
    fp.count = rows->count;
    fp.min_rowid = rows->min_rowid;
    fp.max_rowid = rows->max_rowid;
    fp.sum_node_id = rows->sum_node_id;
  }
  const auto label = meta_read(conn);
  std::string gen = read_gen(conn);
  if (gen.empty() && fp.count > 0) {
    // Read back after the insert, so that two racing processes both keep the row that won.
    if (auto insert = conn.prepare("INSERT OR IGNORE INTO vec_meta VALUES('gen', ?1)")) {
      insert->bind(1, new_generation(fp.count));
      (void)insert->run();
    }
    gen = read_gen(conn);
  }
  const std::string uid0 = conn.first_text("SELECT uid FROM nodes ORDER BY id ASC LIMIT 1").value_or("");
  if (!gen.empty()) {
    HashItems gen_items;
    fp.generation_hash = with_label(gen_items.text("gen"), label).text(gen).text(uid0).finish();
  } else {
    const uint64_t prefix = hash_vecs_prefix(conn, dim, limited ? limit : std::numeric_limits<uint64_t>::max());
    HashItems nog_items;
    fp.generation_hash = with_label(nog_items.text("nog"), label).text(uid0).integer(prefix).finish();
  }
  return fp;
}

Status vecflat_build_q8(Conn& conn, const std::string& path) {
  // The rows and the fingerprint are read from one snapshot: a rewrite of vecs committed between
  // the two would stamp the old rows with the new table's fingerprint, and every later run would
  // believe the file.
  ReadTransaction snapshot(conn);
  TOLVA_TRY_ASSIGN(auto stmt, conn.prepare("SELECT node_id, dim, vec FROM vecs ORDER BY rowid"));
  std::optional<int64_t> dim;
  std::vector<int64_t> ids;
  std::vector<float> norms, scales;
  std::string codes;
  for (;;) {
    auto row = stmt.step();
    if (!row) return fail(row.error());
    if (!*row) break;
    const int64_t row_dim = stmt.int64(1);
    if (!dim) {
      dim = row_dim;
      if (*dim <= 0) return fail("dim=0");
    }
    const std::string blob = stmt.blob(2);
    if (row_dim != *dim || blob.size() != 4 * static_cast<uint64_t>(*dim)) continue;
    const std::vector<float> x = floats_of_blob(blob);
    const QuantisedVector q = quantise(x);
    ids.push_back(stmt.int64(0));
    norms.push_back(vector_norm(x));
    scales.push_back(q.scale);
    codes.append(reinterpret_cast<const char*>(q.codes.data()), q.codes.size());
  }
  if (!dim) return fail("vecs пуста");
  const VecsFingerprint fp = vecs_fingerprint(conn, true, ids.size());
  snapshot.end();
  if (ids.empty() || fp.count < 1) return fail("vecs пуста");

  const uint64_t n = ids.size();
  std::string out(kFlatHeaderBytes + 16 * n, '\0');
  put(out, 0, kFlatVersion);
  put(out, 4, kFlatMagic);
  put(out, 8, n);
  put(out, 16, static_cast<uint64_t>(*dim));
  put(out, 24, fp.min_rowid);
  put(out, 32, fp.max_rowid);
  put(out, 40, fp.sum_node_id);
  put(out, 48, fp.generation_hash);
  std::memcpy(out.data() + kFlatHeaderBytes, ids.data(), 8 * n);
  std::memcpy(out.data() + kFlatHeaderBytes + 8 * n, norms.data(), 4 * n);
  std::memcpy(out.data() + kFlatHeaderBytes + 12 * n, scales.data(), 4 * n);
  out += codes;
  // Each is as large as the index: those of builds killed before their rename go before this
  // one writes, so the disk never holds them and the new index at once.
  remove_abandoned_leftovers(path);
  return write_file_atomic(path, out, 0600);
}

std::optional<FlatIndex> vecflat_load_or_build(Conn& conn) {
  const bool debug = debug_on();
  const auto path = vecflat_path(conn);
  if (!path) {
    debug_line(debug, "db.path()=None");
    return std::nullopt;
  }
  auto mapped = MappedFile::open(*path);
  auto file = mapped ? std::make_shared<const MappedFile>(std::move(*mapped)) : nullptr;
  const std::string_view bytes = file ? file->bytes() : std::string_view();
  const FileState state = file_state(bytes);
  const Header header = state == FileState::current ? read_header(bytes) : Header{};
  const VecsFingerprint fp = vecs_fingerprint(conn, state != FileState::absent, header.n);
  if (vecs_empty(conn)) {
    std::error_code ec;
    std::filesystem::remove(*path, ec);
    return std::nullopt;
  }
  if (!needs_rebuild(bytes, state, header, fp)) return parse_index(std::move(file));

  debug_line(debug, "строю q8 v3: " + *path);
  if (auto built = vecflat_build_q8(conn, *path); !built) {
    debug_line(debug, "ошибка сборки: " + built.error());
    return std::nullopt;
  }
  debug_line(debug, "построен q8 v3");
  file.reset();
  mapped = MappedFile::open(*path);
  if (!mapped) return std::nullopt;
  file = std::make_shared<const MappedFile>(std::move(*mapped));
  // The table may have changed while the file was written; this run then scans through SQL.
  const bool current = file_state(file->bytes()) == FileState::current;
  const Header fresh = current ? read_header(file->bytes()) : Header{};
  if (!current || fresh.fp != vecs_fingerprint(conn, true, fresh.n)) {
    debug_line(debug, "поколение изменилось после перестройки — фолбэк");
    return std::nullopt;
  }
  return parse_index(std::move(file));
}

}  // namespace tolva::vemora::vec
