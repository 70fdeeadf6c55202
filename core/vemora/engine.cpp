// Opening the memory database and the transaction frame of batch ingest.
#include "vemora/engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iostream>
#include <thread>

#include "common/crypto.h"
#include "common/files.h"
#include "common/unicode.h"
#include "vemora/fts_upkeep.h"
#include "vemora/ingest/batch_ingest.h"
#include "vemora/recall/recall.h"
#include "vemora/schema.h"

namespace tolva::vemora {

namespace {

// Read-write, create, URI file names, no internal mutex: the handle is single-threaded.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);

// The busy time-out comes first: setting the journal mode needs the file's lock, and a second
// opener of the same memory at that moment (two sessions of one persona, two companion runs)
// would otherwise fail at once with "database is locked".
// temp_store is also set by recall's trigram expansion; setting it here already keeps that a no-op
// inside recall's read transaction, where changing it would fail.
constexpr std::chrono::milliseconds kBusyTimeout{5000};
constexpr std::string_view kJournalPragma = "PRAGMA journal_mode=WAL;";
constexpr std::string_view kConnectionPragmas =
    "PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=OFF; PRAGMA cache_size=-8192; PRAGMA mmap_size=0; "
    "PRAGMA temp_store=MEMORY;";

// Setting the journal mode reads the file's header and then, when the mode differs, writes it.
// Two openers of a new memory both read before either writes, and SQLite refuses the reader that
// cannot then take the write lock at once, without its busy handler; so the refused one tries
// again until the busy time-out is spent, as any other waiting write would.
Status set_wal_journal(Conn& conn) {
  const auto deadline = std::chrono::steady_clock::now() + kBusyTimeout;
  while (true) {
    auto s = conn.exec(kJournalPragma);
    if (s || sqlite3_errcode(conn.raw()) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The byte value of a two-character escape pair read as an unsigned number, which admits a
// leading "+" ("+f" is 15).
std::optional<int> escape_pair(char a, char b) {
  int hi = hex_digit_value(a);
  int lo = hex_digit_value(b);
  if (a == '+' && lo >= 0) return lo;
  if (hi < 0 || lo < 0) return std::nullopt;
  return hi * 16 + lo;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\0') return std::nullopt;
    if (c != '%') {
      out += c;
      continue;
    }
    if (text.size() - i < 3) return std::nullopt;
    auto value = escape_pair(text[i + 1], text[i + 2]);
    if (!value || *value == 0) return std::nullopt;
    out += static_cast<char>(*value);
    i += 2;
  }
  if (!utf8::is_valid(out)) return std::nullopt;
  return out;
}

bool query_has_memory_mode(std::string_view query) {
  while (true) {
    size_t amp = query.find('&');
    if (query.substr(0, amp) == "mode=memory") return true;
    if (amp == std::string_view::npos) return false;
    query.remove_prefix(amp + 1);
  }
}

void protect_files(Conn& conn, const std::optional<std::string>& file_path) {
  if (file_path) ensure_sqlite_wal_0600(*file_path);
  auto name = conn.main_file_name();
  if (name && !name->empty() && utf8::is_valid(*name)) ensure_sqlite_wal_0600(*name);
}

}  // namespace

Result<std::optional<std::string>> database_file_path(std::string_view path) {
  auto invalid = [&] {
    std::string message = "Invalid path: ";
    message += path;
    return fail(std::move(message));
  };
  if (path.empty() || path == ":memory:") return std::optional<std::string>();
  if (!path.starts_with("file:")) return std::optional<std::string>(std::string(path));

  std::string_view rest = path.substr(5);
  size_t question = rest.find('?');
  std::string_view location = rest.substr(0, question);
  std::string_view query = question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);
  if (location == ":memory:") return std::optional<std::string>();
  if (question != std::string_view::npos && query_has_memory_mode(query)) return std::optional<std::string>();

  std::string raw;
  if (location.starts_with("///")) {
    raw = std::string(location.substr(2));
  } else if (location.starts_with("//localhost/")) {
    raw = "/";
    raw += location.substr(12);
  } else if (location.starts_with("//")) {
    return invalid();
  } else {
    raw = std::string(location);
  }
  auto decoded = percent_decode(raw);
  if (!decoded) return invalid();
  if (decoded->empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*decoded));
}

Status ensure_mode_0600(const std::filesystem::path& path) {
  if (::chmod(path.c_str(), 0600) == 0) return ok();
  int err = errno;
  if (err == ENOENT) return ok();
  return fail(errno_text(err));
}

void ensure_sqlite_wal_0600(const std::filesystem::path& path) {
  (void)ensure_mode_0600(path);
  (void)ensure_mode_0600(path.string() + "-wal");
  (void)ensure_mode_0600(path.string() + "-shm");
}

Status create_private_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    int err = errno;
    if (err == EEXIST) return ok();  // created by another process meanwhile
    return fail(errno_text(err));
  }
  (void)::fchmod(fd, 0600);
  ::close(fd);
  return ok();
}

Result<Engine> Engine::open(std::string_view path, std::shared_ptr<const RecallServices> services) {
  auto file_path = database_file_path(path);
  if (!file_path) return fail(file_path.error());

  if (*file_path) {
    struct stat st{};
    if (::stat((*file_path)->c_str(), &st) != 0) {
      TOLVA_TRY(create_private_file(**file_path));
    }
    ensure_sqlite_wal_0600(**file_path);
  }

  TOLVA_TRY_ASSIGN(auto conn, Conn::open(std::string(path), kOpenFlags));
  TOLVA_TRY(conn.exec("PRAGMA busy_timeout=" + std::to_string(kBusyTimeout.count()) + ";"));
  TOLVA_TRY(set_wal_journal(conn));
  TOLVA_TRY(conn.exec(kConnectionPragmas));
  protect_files(conn, *file_path);
  TOLVA_TRY(migrate(conn));
  // Ingest batches leave small full-text segments that every search must visit; opening is the
  // one moment the engine has outside recall and ingest to fold them together.
  merge_small_segments(conn);
  protect_files(conn, *file_path);

  if (!services) services = default_recall_services();
  return Engine(std::string(path), std::move(conn), std::move(services));
}

Result<size_t> run_ingest_transaction(Conn& conn, const IngestBody& body, const DigestService& digests,
                                      const std::function<void()>& committed) {
  // IMMEDIATE, not DEFERRED: the body reads before it writes, and under WAL a deferred
  // transaction that must upgrade to a writer fails at once with SQLITE_BUSY instead of waiting
  // out the busy timeout, so a second writer would make ingest fail within milliseconds.
  TOLVA_TRY(conn.exec("BEGIN IMMEDIATE"));
  std::vector<int64_t> forgotten;
  auto count = body(conn, forgotten);
  if (!count) {
    if (!conn.autocommit()) (void)conn.exec("ROLLBACK");
    return fail(count.error());
  }
  if (auto s = conn.exec("COMMIT"); !s) {
    if (!conn.autocommit()) (void)conn.exec("ROLLBACK");
    return fail(s.error());
  }
  if (committed) committed();
  if (auto message = digests.on_forget_many(conn, forgotten)) {
    std::cerr << "[vemod] пакет записан, но сводки не обновлены: " << *message << "\n";
  }
  return *count;
}

Result<size_t> Engine::ingest_batch(std::string_view source_kind, const std::vector<RawTurn>& turns) {
  const RecallServices& svc = *services_;
  auto count = run_ingest_transaction(
      conn_,
      [&](Conn& conn, std::vector<int64_t>& forgotten) {
        return ingest_batch_p_tracked(conn, source_kind, turns, forgotten, svc, *clock_, &anchors_);
      },
      *svc.digests,
      // Taken after COMMIT, which writes the full-text rows it has held back; a write of the digest
      // hook after it makes the next batch read the anchors again.
      [&] { anchors_.total_changes = conn_.total_changes(); });
  // A batch that did not commit leaves anchors the database does not hold.
  if (!count) anchors_.anchors.reset();
  return count;
}

RecallPacket Engine::recall(const RecallQuery& query) {
  return recall_with_provider(conn_, query, nullptr, *services_, *clock_, stage_times_);
}

}  // namespace tolva::vemora
