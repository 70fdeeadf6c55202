// The flat vector index: a file beside the memory database (its name with ".vecflat" appended)
// holding every stored vector of the index dimension as one signed byte per component plus a
// scale and a norm, so that a lane scan reads a quarter of the float blobs. A cheap fingerprint of
// `vecs` decides whether the file still describes the table; a stale, damaged, foreign or old file
// is rebuilt, and whatever fails leaves no index (the lane then scans `vecs` through SQL). Runs on
// the caller's thread and connection; the generation and temporary-file counters are atomic and
// process-wide.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "common/result.h"
#include "vemora/db/conn.h"

namespace tolva::vemora::vec {

inline constexpr uint32_t kFlatVersion = 3;
inline constexpr uint32_t kFlatMagic = 0x5EC7F1A7;
inline constexpr size_t kFlatHeaderBytes = 56;

// The rows of `vecs` of the index dimension (the first row's `dim`, with blobs of 4·dim bytes),
// described cheaply.
struct VecsFingerprint {
  int64_t count = 0;
  int64_t min_rowid = 0;
  int64_t max_rowid = 0;
  int64_t sum_node_id = 0;
  uint64_t generation_hash = 0;
  bool operator==(const VecsFingerprint&) const = default;
};

// A loaded index: ids, norms and scales copied out of the file, the codes read in place from the
// file's mapping (or from any buffer that `storage` keeps alive).
struct FlatIndex {
  std::vector<int64_t> ids;
  std::vector<float> norms;
  std::vector<float> scales;
  uint64_t dim = 0;
  std::shared_ptr<const void> storage;  // owns the bytes
  std::string_view bytes;               // the whole file
  size_t codes_offset = 0;              // vector i's codes are dim bytes from codes_offset + i·dim
  const MappedFile* mapping = nullptr;  // the file's mapping that `bytes` is, when it is one

  size_t size() const { return ids.size(); }
  const int8_t* codes(size_t i) const {
    return reinterpret_cast<const int8_t*>(bytes.data() + codes_offset + i * dim);
  }
};

// One vector's quantised form: codes of |x|/scale rounded half away from zero into [−127, 127].
// A vector with a component that is not finite gets all codes 0.
struct QuantisedVector {
  std::vector<int8_t> codes;
  float scale = 0.0f;
};
QuantisedVector quantise(const std::vector<float>& x);
// √(Σ xᵢ²) in 32 bits, summed in component order.
float euclidean_norm(const std::vector<float>& x);
// The Euclidean norm, at least 1e-9: a divisor.
float vector_norm(const std::vector<float>& x);
// A blob as float32 values, 4 little-endian bytes each; a trailing group of fewer bytes is ignored.
std::vector<float> floats_of_blob(std::string_view blob);

// "<database file>.vecflat", or none without a file name (an in-memory database) or with one that
// is not UTF-8.
std::optional<std::string> vecflat_path(Conn& conn);

// The fingerprint; `limited` hashes at most `limit` rows when the 'gen' row is missing.
VecsFingerprint vecs_fingerprint(Conn& conn, bool limited, uint64_t limit);

// Writes the index file for the current rows: "vecs пуста", "dim=0", an SQL or a system error.
Status vecflat_build_q8(Conn& conn, const std::string& path);

// The index for the current `vecs`, rebuilt when it is missing or stale; none when there is no
// file name, `vecs` is empty (the file is then deleted), the build fails or the table changed while
// it was written. Debug lines "[vecflat] …" go to standard error when VEMO_DEBUG is set.
std::optional<FlatIndex> vecflat_load_or_build(Conn& conn);

}  // namespace tolva::vemora::vec
