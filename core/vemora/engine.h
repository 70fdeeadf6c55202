// The memory engine's handle. Engine::open opens (creating when needed) the SQLite memory database,
// sets its connection options, migrates its schema and keeps the database file and its "-wal" and
// "-shm" companions at mode 0600. A handle owns one connection and is used by one thread at a
// time; several handles on the same file coordinate only through SQLite (WAL, busy timeout 5000 ms,
// deferred transactions). `open` takes paths chosen by the program, never text a user typed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "vemo_api/memory_engine.h"
#include "vemora/db/conn.h"
#include "vemora/ingest/links.h"
#include "vemora/recall/stage_times.h"
#include "vemora/services/recall_services.h"

namespace tolva::vemora {

// The file on disk that a database path text names: absent for in-memory databases (empty text,
// ":memory:", "file::memory:", a "mode=memory" URI parameter, an empty decoded path); the error
// "Invalid path: {path}" for a URI with another host or a bad percent escape.
Result<std::optional<std::string>> database_file_path(std::string_view path);

// Sets the file's permission bits to 0600; a missing file is success.
Status ensure_mode_0600(const std::filesystem::path& path);
// ensure_mode_0600 on the path, "<path>-wal" and "<path>-shm", ignoring every failure.
void ensure_sqlite_wal_0600(const std::filesystem::path& path);
// Creates an empty file at mode 0600 (O_CREAT | O_EXCL | O_NOFOLLOW) before SQLite opens it, so a
// database is never readable by others, not even for a moment; its "-wal" and "-shm" files take
// their mode from it. A file that exists already is success.
Status create_private_file(const std::string& path);

// The body of one ingest transaction: writes through the connection and appends the ids of nodes
// it newly superseded; returns the count of new nodes.
using IngestBody = std::function<Result<size_t>(Conn&, std::vector<int64_t>& forgotten)>;

// BEGIN IMMEDIATE, the body, COMMIT (everything rolled back when the body or COMMIT fails), then
// `committed` when given, then the digest hook with the superseded ids. A committed batch is
// reported with its count even when the hook fails afterwards: callers retry failed batches and
// count stored turns, so a stored batch must never look failed. The hook's failure goes to
// standard error as its own warning line.
Result<size_t> run_ingest_transaction(Conn& conn, const IngestBody& body, const DigestService& digests,
                                      const std::function<void()>& committed = {});

class Engine final : public MemoryEngine {
 public:
  static Result<Engine> open(std::string_view path,
                             std::shared_ptr<const RecallServices> services = default_recall_services());

  // Stores the turns of one source kind in one transaction; the count of new nodes. The series
  // anchors are kept from one batch to the next while nothing else writes to the database.
  Result<size_t> ingest_batch(std::string_view source_kind, const std::vector<RawTurn>& turns);

  // Hands the question to the recall entry with no embedding provider and the handle's clock
  // (which stands for "now" when the query names none). Never fails.
  RecallPacket recall(const RecallQuery& query) override;

  // The path text given to `open`, unchanged.
  const std::string& path() const { return path_; }
  Conn& conn() { return conn_; }
  const RecallServices& services() const { return *services_; }
  // The clock that stamps ingested turns and dates recall without a "now" (the system clock
  // unless a test sets another); it must outlive the handle.
  void use_clock(const Clock& clock) { clock_ = &clock; }
  // With a record, every later recall adds its stage times to it (a profile); nullptr stops that.
  // The record must outlive its use.
  void use_stage_times(recall::StageTimes* times) { stage_times_ = times; }

  Engine(Engine&&) noexcept = default;
  Engine& operator=(Engine&&) noexcept = default;

 private:
  Engine(std::string path, Conn conn, std::shared_ptr<const RecallServices> services)
      : path_(std::move(path)), conn_(std::move(conn)), services_(std::move(services)) {}
  std::string path_;
  Conn conn_;
  std::shared_ptr<const RecallServices> services_;
  const Clock* clock_ = &system_clock();
  recall::StageTimes* stage_times_ = nullptr;
  ingest::AnchorCache anchors_;
};

}  // namespace tolva::vemora
