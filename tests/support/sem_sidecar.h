// A writer of semantic sidecars for tests: the tables and columns the semantic search reads, the
// full-text tables (unicode61) filled from the rows it writes, vectors as little-endian float32
// with their norm, and the sem_meta keys. Rows with NULLs, bad blobs or zero norms are written
// through raw(). One writer per file, used by one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/sqlite.h"

namespace tolva::testing {

struct SidecarCard {
  int64_t node_id = 0;
  std::string fact;
  std::string role;
  std::string origin_uid;  // "" when not recorded
  std::string at_utc;      // "" when not recorded
  std::string entities;
  std::string aliases;
  std::string kind = "fact";
};

struct SidecarClaim {
  int64_t claim_id = 0;
  int64_t node_id = 0;
  std::string fact;
  std::string card_type = "fact";
  std::string evidence_span;
  bool user_confirmed = false;
  bool tainted_arm = false;
  int64_t supersedes_node_id = 0;
  int64_t superseded_by_node_id = 0;
  std::string event_date_start;
  std::string at_utc;
  std::string origin_uid;
  std::string subject_key;
  std::string slot_key;
  std::string entities;
  std::string aliases;
  int64_t sub_idx = 0;
};

// Vectors as stored: dim little-endian float32 components.
std::string float_blob(const std::vector<float>& v);

class SemSidecarWriter {
 public:
  // Creates the file (replacing any), its tables, and the claim tables unless `with_claims` is off.
  static Result<SemSidecarWriter> create(const std::filesystem::path& path, bool with_claims = true);

  // The sem_meta row k = v.
  Status meta(std::string_view k, std::string_view v);
  // Binds the sidecar to a main database whose first node has this uid, for this model and label.
  Status bind(std::string_view first_uid, std::string_view model = "test-embed", std::string_view dim = "4");

  // A card and its full-text row (fact, entities and aliases).
  Status card(const SidecarCard& c);
  // A claim and its full-text row (fact, entities, aliases, subject and slot).
  Status claim(const SidecarClaim& c);
  // The source row of a claim: its context node.
  Status source(int64_t claim_id, int64_t context_node_id, std::string_view context_uid = "");
  // A vector row of sem_vecs (cards) or sem_claims_vecs (claims) with its norm.
  Status card_vector(int64_t node_id, const std::vector<float>& v);
  Status claim_vector(int64_t claim_id, const std::vector<float>& v);

  // Any statement batch, for the rows a test wants broken.
  Status raw(std::string_view sql) { return db_.exec(sql); }
  sql::Db& db() { return db_; }

 private:
  explicit SemSidecarWriter(sql::Db db) : db_(std::move(db)) {}
  Status vector(std::string_view table, std::string_view id_column, int64_t id, const std::vector<float>& v);
  sql::Db db_;
};

}  // namespace tolva::testing
