// What the memory engine uses of three neighbouring services: topic threads, the digest view and
// the semantic search of cards and claims. Each is an interface whose default methods answer as
// the service does when its tables are absent ("absent", empty lists, nothing to do); a fuller
// implementation overrides them and is handed to Engine::open (the topic threads of
// vemora/topics, the digest pack of vemora/digest and the semantic search of vemora/sem are the
// default ones). Services are shared read-only by the engines that hold them; every call runs on
// the caller's connection and thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/result.h"
#include "vemora/db/conn.h"

namespace tolva::vemora {

class EmbedProvider;  // the embedding provider a caller may lend for one call

using IdSet = std::unordered_set<int64_t>;

// True when "SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?1" counts the table;
// false when not or when the query fails.
bool table_exists(Conn& conn, std::string_view name);

// ---- Topic threads ----

// The topic scoping options of one recall; absent options mean no topic scoping at all.
struct TopicOpts {
  std::optional<int64_t> topic_id;     // VEMO_TOPIC_ID: the topic instead of the one the query resolves to
  std::optional<std::string> session;  // VEMO_TOPIC_SESSION: the session instead of the latest one
  bool boost = false;                  // true: boost mode, false: filter mode
  double reentry = 0.12;               // VEMO_TOPIC_REENTRY: least similarity for an earlier topic

  // VEMO_TOPIC_FILTER "1"/"on"/"yes"/"true"/"filter" gives filter mode, "boost" boost mode, anything
  // else no options; then VEMO_TOPIC_SESSION, VEMO_TOPIC_ID and VEMO_TOPIC_REENTRY. Read by the
  // recall entry once a call, with its other settings.
  static std::optional<TopicOpts> from_env();
};

// The topic a recall belongs to and the split of its session's indexed nodes.
struct TopicCtx {
  std::string session_ref;
  IdSet in_topic;      // the nodes of the chosen topic; never empty
  IdSet other_topics;  // the nodes of the session's other topics
  int64_t topic_no = 0;
  bool boost = false;  // copied from the options
};

// A node the ingest has just stored: its id and its session.
using IngestedNode = std::pair<int64_t, std::string>;

class TopicService {
 public:
  virtual ~TopicService() = default;
  // Absent when "node_topics" does not exist (the default: no topic tables).
  virtual std::optional<TopicCtx> context(Conn& conn, const TopicOpts& opts, std::string_view question) const;
  virtual bool is_stop_term(std::string_view term) const;
  // VEMO_TOPICS off gives false; otherwise whether "node_topics" exists (the default cannot build
  // the topic tables, so an "on" value with no tables gives false too).
  virtual Result<bool> ingest_enabled(Conn& conn) const;
  virtual Status rebuild_session(Conn& conn, std::string_view session) const;
  virtual Status on_ingest(Conn& conn, const std::vector<IngestedNode>& nodes) const;
};

// ---- Digest view ----

struct DigestHit {
  int64_t digest_id = 0;
  int64_t anchor_id = 0;
  std::string session_ref;
  int64_t topic_no = 0;
  int64_t n_src = 0;
  std::string text;
  std::string last_at;
  unsigned matched_groups = 0;
};

struct PackView {
  IdSet node_ids;   // layer "node"
  IdSet sem_ids;    // layer "sem"
  IdSet other_ids;  // any other layer
  std::shared_ptr<const void> search_state;  // the digest store's read-only connection, closed with the view
};

// VEMO_PACK, trimmed and ASCII-lowercased, is "1", "on", "yes" or "true".
bool digest_enabled_from_env();

class DigestService {
 public:
  virtual ~DigestService() = default;
  // Absent when the digest store cannot be opened (the default).
  virtual std::optional<PackView> open_view(Conn& conn) const;
  // Best digests for the term groups; empty when nothing matches.
  virtual std::vector<DigestHit> search(const PackView& view, const std::vector<std::vector<std::string>>& groups,
                                        size_t group_count, size_t limit) const;
  // Whether one of the hit's source nodes was erased or redacted after the digest was written
  // (erasure never reaches on_forget_many); the default has no digests, so none does.
  virtual bool quotes_removed_node(Conn& conn, const PackView& view, const DigestHit& hit) const;
  // Brings digests up to date after nodes were superseded; the error is a message text.
  virtual std::optional<std::string> on_forget_many(Conn& conn, const std::vector<int64_t>& ids) const;
};

// ---- Semantic search ----

struct SemMatch {
  std::string text;   // the card's fact
  std::string extra;  // the card's role; carried, not read by the engine
  int64_t node_id = 0;
  double score = 0.0;
  bool card = false;  // confident
};

// One claim of the semantic sidecar as it is stored.
struct SemClaimRecord {
  int64_t claim_id = 0;
  int64_t origin_node_id = 0;
  int64_t sub_idx = 0;
  std::string origin_uid;  // "" when not recorded
  std::string at_utc;      // "" when not recorded
  int64_t dk = 0;
  std::string card_type;  // "preference" and "event" are the types search knows
  std::string subject_key;
  std::string slot_key;
  std::string fact;  // "" marks an unusable claim
  std::string entities;
  std::string aliases;
  std::string event_date_start;
  std::string event_date_end;
  std::string date_precision;
  std::string speech_act;
  std::string evidence_span;  // the words of the source node that support the claim
  bool user_confirmed = false;
  bool tainted_arm = false;  // never to be used
  int64_t supersedes_node_id = 0;
  int64_t superseded_by_node_id = 0;  // 0 while the claim is current
  int64_t context_node_id = 0;        // a further supporting node; 0 for none
  std::optional<std::string> context_uid;  // its uid as recorded; none without a readable source row
};

struct SemClaimMatch {
  std::string text;  // the claim's fact, causal clauses cut off
  int64_t node_id = 0;
  double score = 0.0;
  bool claim = false;  // confident
  std::optional<double> two_hop;
  SemClaimRecord record;  // the claim as read, its fact the sanitised one
};

class SemanticService {
 public:
  virtual ~SemanticService() = default;
  // Empty when the semantic tables are absent or anything fails (the default).
  virtual std::vector<SemMatch> search_cards(Conn& conn, std::string_view question,
                                             const std::optional<std::string>& as_of,
                                             const EmbedProvider* provider, size_t limit) const;
  virtual std::vector<SemClaimMatch> search_claims(Conn& conn, std::string_view question,
                                                   const std::optional<std::string>& as_of, bool historical,
                                                   const IdSet* other_topic, const EmbedProvider* provider,
                                                   size_t limit) const;
};

// The three services an engine consults.
struct RecallServices {
  std::shared_ptr<const TopicService> topics;
  std::shared_ptr<const DigestService> digests;
  std::shared_ptr<const SemanticService> semantic;
};

// The services the engine runs with: the engine's topic threads, digest pack and semantic search.
std::shared_ptr<const RecallServices> default_recall_services();

}  // namespace tolva::vemora
