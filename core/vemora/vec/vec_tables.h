// What the vector side of the memory shares: the tables that hold stored vectors (`vecs`), their
// label (`vec_meta`) and the lane's health record (`vec_health`); the EmbedProvider interface
// through which a caller lends embeddings for one call; the label check that decides whether the
// vector lane may run; and the best-effort records of each lane run. The engine reads stored
// vectors and writes only the health row (and, elsewhere, the 'gen' row and the query cache).
// Every operation runs on the caller's thread and connection; none reports an SQL failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "vemora/db/conn.h"

namespace tolva::vemora {

// An embedding provider, owned by the caller and lent for one recall; the engine never keeps it.
class EmbedProvider {
 public:
  virtual ~EmbedProvider() = default;
  // One vector per text, in order, or the error text.
  virtual Result<std::vector<std::vector<float>>> embed(const std::vector<std::string>& texts) const = 0;
  // The provider kind ("cohere" is singled out by the query cache).
  virtual std::string_view kind() const = 0;
  // The model and dimension labels, compared byte for byte with the stored vectors' label.
  virtual std::string model() const = 0;
  virtual std::string dim() const = 0;
};

namespace vec {

// The label of the stored vectors: the 'model' and 'dim' rows of vec_meta.
struct VecLabel {
  std::string model;
  std::string dim;
  bool operator==(const VecLabel&) const = default;
};

// CREATE TABLE IF NOT EXISTS for vecs, vec_meta and vec_health, and the index of vecs by dimension
// and blob length, each on its own; errors ignored.
void ensure_schema(Conn& conn);
// None without a 'model' row; a missing 'dim' row reads as "default".
std::optional<VecLabel> meta_read(Conn& conn);
// True when vecs holds no row, or is missing or unreadable (one row is read, not all counted).
bool vecs_empty(Conn& conn);
// A file beside the memory database: its file name with `suffix` appended; none without a file
// name (an in-memory database) or with one that is not UTF-8.
std::optional<std::string> companion_path(Conn& conn, std::string_view suffix);
// Local wall-clock time "%d.%m %H:%M:%S", the stamp of the vector side.
std::string now_stamp(const Clock& clock = system_clock());

// Health of the vector lane; every SQL failure is ignored.
void record_ok(Conn& conn, const Clock& clock = system_clock());
// Counts a failure and keeps the first 120 characters of its error text.
void record_fail(Conn& conn, std::string_view error, const Clock& clock = system_clock());
// With a reason: the lane is blocked (its first switch-off time stays, the reason is the latest);
// without: the lane may run again.
void set_lane_off(Conn& conn, const std::optional<std::string>& reason, const Clock& clock = system_clock());

// Why the vector lane may not run with this provider, or none when it may.
std::optional<std::string> lane_block_reason(Conn& conn, const EmbedProvider& provider);

}  // namespace vec

}  // namespace tolva::vemora
