// Recall options and reference dates.
#include "vemora/recall/options.h"

#include <chrono>
#include <ctime>

#include "common/time_format.h"
#include "vemora/lexicon/chars.h"
#include "vemora/lexicon/dates.h"
#include "vemora/lexicon/decimal.h"

namespace tolva::vemora::recall {

namespace {

// Builds the day keys and the option record that the rest of a recall reads. A day key is a date
// packed into one integer, year * 10000 + month * 100 + day, so 5 March 2024 becomes 20240305 and
// keys compare in date order. read_recall_options must run first, since today_key reads two of the
// keys it stores before it turns to the clock.
int64_t key_of(const std::tm& tm) {
  return static_cast<int64_t>(tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

}  // namespace

std::optional<int64_t> query_date_key_of(std::string_view text) {
  if (text.size() < 10 || !lex::starts_char(text, 10)) return std::nullopt;
  std::string digits;
  for (char c : text.substr(0, 10)) {
    if (c != '-') digits += c;
  }
  auto v = lex::parse_signed_decimal(digits);
  if (!v || *v < 19000102) return std::nullopt;
  return v;
}

std::string_view excluded_marks(bool historical) {
  return historical ? "('erased')" : "('superseded','erased')";
}

RecallOptions read_recall_options(const RankedSettings& settings, const RecallQuery& query, const Clock& clock) {
  RecallOptions o;
  // Assigning through the base reference replaces just the inherited settings; the limit and date
  // keys declared in RecallOptions keep their defaults until the lines below fill them.
  static_cast<RankedSettings&>(o) = settings;
  o.k = query.limit == 0 ? 12 : query.limit;
  if (query.now) o.query_date_key = query_date_key_of(*query.now);
  if (settings.live_now) {
    o.live_date_key = key_of(local_calendar(clock.now()));
  }
  // A key set in the environment outranks the query's own date, and the live date counts only when
  // both are absent.
  o.as_of_key = o.env_as_of_key ? o.env_as_of_key : o.query_date_key ? o.query_date_key : o.live_date_key;
  return o;
}

int64_t today_key(const RecallOptions& options, const Clock& clock) {
  if (options.env_as_of_key) return *options.env_as_of_key;
  if (options.query_date_key) return *options.query_date_key;
  auto now = clock.now();
  // A clock before 1970 would give a negative day count, so the epoch day is returned instead.
  if (now < std::chrono::system_clock::time_point{}) return 19700101;
  auto days = std::chrono::floor<std::chrono::days>(now).time_since_epoch().count();
  return lex::day_key_from_number(days);
}

RecallViews open_views(Conn& conn, const RecallServices& services, const std::optional<TopicOpts>& topic_opts,
                       bool digest_switch, std::string_view question) {
  RecallViews v;
  if (digest_switch && services.digests) v.digest = services.digests->open_view(conn);
  if (topic_opts && services.topics) v.topic = services.topics->context(conn, *topic_opts, question);
  return v;
}

}  // namespace tolva::vemora::recall
