// Writing semantic sidecars for tests.
#include "support/sem_sidecar.h"

#include <cmath>
#include <cstring>

namespace tolva::testing {

namespace {

// The full-text table has no id column: its rowid carries origin_node_id. sem_vecs has no key, so
// it takes several rows for one node.
constexpr std::string_view kCardTables =
    "CREATE TABLE sem_meta(k TEXT PRIMARY KEY, v TEXT);"
    "CREATE TABLE sem_cards(origin_node_id INTEGER PRIMARY KEY, origin_uid TEXT, at_utc TEXT, fact TEXT, role TEXT, "
    "kind TEXT, entities TEXT, aliases TEXT);"
    "CREATE VIRTUAL TABLE sem_fts USING fts5(text, tokenize='unicode61');"
    "CREATE TABLE sem_vecs(origin_node_id INTEGER, dim INTEGER, norm REAL, vec BLOB);";

// The key here is claim_id, so one node may own several claims.
constexpr std::string_view kClaimTables =
    "CREATE TABLE sem_claims(claim_id INTEGER PRIMARY KEY, origin_node_id INTEGER, sub_idx INTEGER, origin_uid TEXT, "
    "at_utc TEXT, dk INTEGER, card_type TEXT, subject_key TEXT, slot_key TEXT, fact TEXT, entities TEXT, "
    "aliases TEXT, event_date_start TEXT, event_date_end TEXT, date_precision TEXT, speech_act TEXT, "
    "evidence_span TEXT, user_confirmed INTEGER, tainted_arm INTEGER, supersedes_node_id INTEGER, "
    "superseded_by_node_id INTEGER);"
    "CREATE VIRTUAL TABLE sem_claims_fts USING fts5(text, tokenize='unicode61');"
    "CREATE TABLE sem_claims_vecs(claim_id INTEGER, dim INTEGER, norm REAL, vec BLOB);"
    "CREATE TABLE sem_sources(claim_id INTEGER, context_node_id INTEGER, context_uid TEXT);";

// The arguments must come in the order of the numbered placeholders ?1, ?2 and so on.
Status run(sql::Db& db, std::string_view sql, auto&&... args) {
  TOLVA_TRY_ASSIGN(auto stmt, db.prepare(sql));
  stmt.bind_all(std::forward<decltype(args)>(args)...);
  return stmt.run();
}

}  // namespace

// Shifting the bits out gives the low byte first on any host: 1.0f is 0x3F800000 and becomes 00 00
// 80 3F.
std::string float_blob(const std::vector<float>& v) {
  std::string out(v.size() * 4, '\0');
  for (size_t i = 0; i < v.size(); ++i) {
    uint32_t bits;
    std::memcpy(&bits, &v[i], sizeof bits);
    for (int b = 0; b < 4; ++b) out[i * 4 + static_cast<size_t>(b)] = static_cast<char>((bits >> (8 * b)) & 0xFF);
  }
  return out;
}

Result<SemSidecarWriter> SemSidecarWriter::create(const std::filesystem::path& path, bool with_claims) {
  std::error_code ec;
  // The CREATE statements have no IF NOT EXISTS, so tables left in an old file would make them
  // fail. A missing file is no error here.
  std::filesystem::remove(path, ec);
  TOLVA_TRY_ASSIGN(auto db, sql::Db::open(path));
  TOLVA_TRY(db.exec(kCardTables));
  // Without these tables claim(), source() and claim_vector() return an error, while the card
  // methods work as usual.
  if (with_claims) TOLVA_TRY(db.exec(kClaimTables));
  return SemSidecarWriter(std::move(db));
}

// k is the primary key, so writing a key again replaces its value and bind() can be repeated.
Status SemSidecarWriter::meta(std::string_view k, std::string_view v) {
  return run(db_, "INSERT OR REPLACE INTO sem_meta(k, v) VALUES(?1, ?2)", k, v);
}

// The dimension is stored as the text given. The vector rows record their own length, and nothing
// here compares the two, so a test may make them differ.
Status SemSidecarWriter::bind(std::string_view first_uid, std::string_view model, std::string_view dim) {
  TOLVA_TRY(meta("origin_first_uid", first_uid));
  TOLVA_TRY(meta("embed_model", model));
  return meta("embed_dim", dim);
}

// A second card for the same node fails on the primary key, before a full-text row is added. The
// two inserts share no transaction here.
Status SemSidecarWriter::card(const SidecarCard& c) {
  TOLVA_TRY(run(db_,
                "INSERT INTO sem_cards(origin_node_id, origin_uid, at_utc, fact, role, kind, entities, aliases) "
                "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                c.node_id, c.origin_uid, c.at_utc, c.fact, c.role, c.kind, c.entities, c.aliases));
  // The spaces keep the last word of one field from merging with the first of the next; empty
  // fields add no words.
  return run(db_, "INSERT INTO sem_fts(rowid, text) VALUES(?1, ?2)", c.node_id,
             c.fact + " " + c.entities + " " + c.aliases);
}

// Four of the 21 columns are the same for all claims written here: dk, an empty end date, the
// precision and the speech act. The other 17 are bound. A claim that supersedes nothing stores 0,
// not NULL.
Status SemSidecarWriter::claim(const SidecarClaim& c) {
  TOLVA_TRY(run(db_,
                "INSERT INTO sem_claims(claim_id, origin_node_id, sub_idx, origin_uid, at_utc, dk, card_type, "
                "subject_key, slot_key, fact, entities, aliases, event_date_start, event_date_end, date_precision, "
                "speech_act, evidence_span, user_confirmed, tainted_arm, supersedes_node_id, superseded_by_node_id) "
                "VALUES(?1, ?2, ?3, ?4, ?5, 20250301, ?6, ?7, ?8, ?9, ?10, ?11, ?12, '', 'day', 'statement', ?13, "
                "?14, ?15, ?16, ?17)",
                c.claim_id, c.node_id, c.sub_idx, c.origin_uid, c.at_utc, c.card_type, c.subject_key, c.slot_key,
                c.fact, c.entities, c.aliases, c.event_date_start, c.evidence_span, int64_t{c.user_confirmed},
                int64_t{c.tainted_arm}, c.supersedes_node_id, c.superseded_by_node_id));
  // The rowid is the claim's id, not the node's, since claims of one node would collide.
  return run(db_, "INSERT INTO sem_claims_fts(rowid, text) VALUES(?1, ?2)", c.claim_id,
             c.fact + " " + c.entities + " " + c.aliases + " " + c.subject_key + " " + c.slot_key);
}

// The table has no key, so a claim can have several source rows, and the claim itself need not
// exist.
Status SemSidecarWriter::source(int64_t claim_id, int64_t context_node_id, std::string_view context_uid) {
  return run(db_, "INSERT INTO sem_sources(claim_id, context_node_id, context_uid) VALUES(?1, ?2, ?3)", claim_id,
             context_node_id, context_uid);
}

Status SemSidecarWriter::card_vector(int64_t node_id, const std::vector<float>& v) {
  return vector("sem_vecs", "origin_node_id", node_id, v);
}

Status SemSidecarWriter::claim_vector(int64_t claim_id, const std::vector<float>& v) {
  return vector("sem_claims_vecs", "claim_id", claim_id, v);
}

// SQL parameters cannot stand for table or column names, so these are joined into the text; both
// callers pass fixed literals.
Status SemSidecarWriter::vector(std::string_view table, std::string_view id_column, int64_t id,
                                const std::vector<float>& v) {
  // The norm is the Euclidean length: {3, 4} gives 5. An empty vector gives dim 0 and norm 0.
  float sum = 0.0f;
  for (float x : v) sum += x * x;
  TOLVA_TRY_ASSIGN(auto stmt, db_.prepare("INSERT INTO " + std::string(table) + "(" + std::string(id_column) +
                                          ", dim, norm, vec) VALUES(?1, ?2, ?3, ?4)"));
  stmt.bind(1, id).bind(2, static_cast<int64_t>(v.size())).bind(3, static_cast<double>(std::sqrt(sum)));
  stmt.bind_blob(4, float_blob(v));
  return stmt.run();
}

}  // namespace tolva::testing
