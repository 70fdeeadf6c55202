// Default behaviour of the neighbouring services (what they answer while their tables are absent),
// the topic options of recall, and the services the engine runs with.
#include "vemora/services/recall_services.h"

#include "common/environment.h"
#include "common/unicode.h"
#include "vemora/digest/pack_digests.h"
#include "vemora/lexicon/decimal.h"
#include "vemora/recall_settings.h"
#include "vemora/sem/search.h"
#include "vemora/topics/options.h"
#include "vemora/topics/topic_threads.h"

namespace tolva::vemora {

// Supplies the fallback answers of the three services, turns the environment into recall options
// and hands out the service set the engine uses. The base methods ignore their arguments and
// report nothing found or nothing to do, except ingest_enabled, which consults the environment and
// then the database through table_exists. The set from default_recall_services holds the derived
// implementations, so a base answer is seen there only where a derived class does not override it.
bool table_exists(Conn& conn, std::string_view name) {
  auto stmt = conn.cached("SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?1");
  if (!stmt) return false;
  stmt->bind(1, name);
  auto row = stmt->step();
  return row && *row && stmt->int64(0) > 0;
}

std::optional<TopicOpts> TopicOpts::from_env() {
  // This variable is the master switch: when it gives no mode, the session, topic id and re-entry
  // settings are not looked at.
  auto mode = env_mode("VEMO_TOPIC_FILTER");
  if (!mode) return std::nullopt;
  TopicOpts opts;
  if (*mode == "boost") {
    // Boost is recognised first; every other value must be an on word or "filter" to count, so a
    // misspelt mode turns scoping off instead of falling back to filter mode.
    opts.boost = true;
  } else if (!is_on_word(*mode) && *mode != "filter") {
    return std::nullopt;
  }
  // The session is taken as written, blanks around it included: it names a stored session_ref.
  if (auto session = env_text("VEMO_TOPIC_SESSION"); session && !uni::is_blank(*session)) opts.session = *session;
  if (auto id = env_text("VEMO_TOPIC_ID")) opts.topic_id = lex::parse_signed_decimal(uni::trim(*id));
  opts.reentry = topics::reentry_from_env();
  return opts;
}

std::optional<TopicCtx> TopicService::context(Conn&, const TopicOpts&, std::string_view) const {
  return std::nullopt;
}

bool TopicService::is_stop_term(std::string_view) const { return false; }

Result<bool> TopicService::ingest_enabled(Conn& conn) const {
  // Only an off word decides here. An unset variable or any other value falls through to the table
  // check.
  if (auto mode = env_mode("VEMO_TOPICS"); mode && is_off_word(*mode)) return false;
  return table_exists(conn, "node_topics");
}

Status TopicService::rebuild_session(Conn&, std::string_view) const { return ok(); }

Status TopicService::on_ingest(Conn&, const std::vector<IngestedNode>&) const {
  return ok();
}

bool digest_enabled_from_env() { return opt_in_switch("VEMO_PACK"); }

std::optional<PackView> DigestService::open_view(Conn&) const { return std::nullopt; }

std::vector<DigestHit> DigestService::search(const PackView&, const std::vector<std::vector<std::string>>&,
                                             size_t, size_t) const {
  return {};
}

bool DigestService::quotes_removed_node(Conn&, const PackView&, const DigestHit&) const { return false; }

// The returned text is an error message, so an absent value means success.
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
  // The function-local static is built on the first call, once even if threads race for it. Later
  // calls share the same const objects, so an implementation must not keep per-call state in its
  // members.
  static const auto services = std::make_shared<const RecallServices>(RecallServices{
      std::make_shared<const topics::TopicThreads>(), std::make_shared<const digest::PackDigests>(),
      std::make_shared<const sem::SemanticSearch>()});
  return services;
}

}  // namespace tolva::vemora
