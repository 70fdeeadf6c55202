// Default behaviour of the neighbouring services: what they answer while their tables are absent.
#include "vemora/services/recall_services.h"

#include <cstdlib>

#include "common/unicode.h"
#include "vemora/lexicon/decimal.h"

namespace tolva::vemora {

namespace {

// The variable as set, not checked for UTF-8: the topic session is taken unchanged.
std::optional<std::string> env_raw(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string env_switch(const char* name) {
  auto v = env_raw(name);
  return v ? uni::ascii_lower(uni::trim(*v)) : std::string();
}

}  // namespace

bool table_exists(Conn& conn, std::string_view name) {
  auto stmt = conn.cached("SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?1");
  if (!stmt) return false;
  stmt->bind(1, name);
  auto row = stmt->step();
  return row && *row && stmt->int64(0) > 0;
}

std::optional<TopicOpts> TopicOpts::from_env() {
  std::string mode = env_switch("VEMO_TOPIC_FILTER");
  TopicOpts opts;
  if (mode == "1" || mode == "on" || mode == "yes" || mode == "true" || mode == "filter") {
    opts.boost = false;
  } else if (mode == "boost") {
    opts.boost = true;
  } else {
    return std::nullopt;
  }
  if (auto session = env_raw("VEMO_TOPIC_SESSION"); session && !uni::trim(*session).empty()) {
    opts.session = *session;
  }
  if (auto id = env_raw("VEMO_TOPIC_ID")) opts.topic = lex::parse_signed_decimal(uni::trim(*id));
  return opts;
}

std::optional<TopicCtx> TopicService::context(Conn&, const TopicOpts&, std::string_view) const {
  return std::nullopt;
}

bool TopicService::is_stop_term(std::string_view) const { return false; }

Result<bool> TopicService::ingest_enabled(Conn& conn) const {
  std::string v = env_switch("VEMO_TOPICS");
  if (v == "0" || v == "no" || v == "off" || v == "false") return false;
  return table_exists(conn, "node_topics");
}

Status TopicService::rebuild_session(Conn&, std::string_view) const { return ok(); }

Status TopicService::on_ingest(Conn&, const std::vector<std::pair<int64_t, std::string>>&) const {
  return ok();
}

bool digest_enabled_from_env() {
  std::string v = env_switch("VEMO_PACK");
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

std::optional<PackView> DigestService::open_view(Conn&) const { return std::nullopt; }

std::vector<DigestHit> DigestService::search(const PackView&, const std::vector<std::vector<std::string>>&,
                                             size_t, size_t) const {
  return {};
}

std::optional<std::string> DigestService::on_forget_many(Conn&, const std::vector<int64_t>&) const {
  return std::nullopt;
}

std::vector<SemMatch> SemanticService::search_cards(Conn&, std::string_view, const std::optional<std::string>&,
                                                    const EmbedProvider*, size_t) const {
  return {};
}

std::vector<SemClaimMatch> SemanticService::search_claims(Conn&, std::string_view,
                                                          const std::optional<std::string>&, bool,
                                                          const IdSet*, const EmbedProvider*, size_t) const {
  return {};
}

std::shared_ptr<const RecallServices> default_recall_services() {
  static const auto services = std::make_shared<const RecallServices>(RecallServices{
      std::make_shared<const TopicService>(), std::make_shared<const DigestService>(),
      std::make_shared<const SemanticService>()});
  return services;
}

}  // namespace tolva::vemora
