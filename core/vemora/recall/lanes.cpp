// Semantic and date-window lanes.
#include "vemora/recall/lanes.h"

#include <algorithm>

#include "common/unicode.h"
#include "vemora/lexicon/dates.h"
#include "vemora/recall/text_rules.h"

namespace tolva::vemora::recall {

namespace {

bool in(const IdSet* set, int64_t id) { return set && set->contains(id); }

// A node is hidden when the digest view already covers it, by either of its id sets, or when the
// topic filter holds it.
bool hidden_by_views(const RecallViews& views, int64_t id) {
  if (views.digest && (views.digest->sem_ids.contains(id) || views.digest->node_ids.contains(id))) return true;
  return in(views.topic_filter(), id);
}

// A null ?3 switches the as-of limit off, and nodes without a timestamp pass it either way. The
// caller scores and sorts the rows again, so the order here mainly decides which 400 survive the
// limit: the focus day first, then the newest days.
std::string window_sql(bool historical) {
  std::string s =
      "SELECT n.id, COALESCE(n.author_role,''), n.text, n.dk FROM nodes n\n"
      "             WHERE n.origin_tier='head'\n"
      "               AND n.text != '[REDACTED_BY_OWNER]'\n"
      "               AND n.dk BETWEEN ?1 AND ?2\n"
      "               AND (?3 IS NULL OR n.at_utc = '' OR n.at_utc < ?3)\n"
      "               ";
  s += historical ? "AND n.id NOT IN (SELECT node_id FROM node_marks WHERE mark='erased')"
                  : "AND n.id NOT IN (SELECT node_id FROM node_marks WHERE mark IN ('superseded','erased'))";
  s += "\n             ORDER BY (n.dk = ?4) DESC, n.dk DESC, n.id DESC LIMIT 400";
  return s;
}

// Matches "7", "25" and "2024"; "500" and "1850" stay ordinary search terms.
bool is_short_number_or_year(std::string_view t) {
  if (!only_digits(t)) return false;
  return t.size() < 3 || (t.size() == 4 && (t.starts_with("19") || t.starts_with("20")));
}

}  // namespace

SemanticLane semantic_lane(Conn& conn, const SemanticService& service, std::string_view question,
                           const RecallOptions& options, const RecallViews& views, const EmbedProvider* provider) {
  SemanticLane lane;
  if (!options.semantic) return lane;
  // Views hide matches only after the search, so more are requested when one is active; otherwise
  // hidden nodes could use up the few places.
  const bool wide = views.digest.has_value() || views.topic_filter() != nullptr;
  const size_t card_limit = wide ? 64 : 6;
  const size_t claim_limit = wide ? 64 : 24;
  auto cards = service.search_cards(conn, question, options.as_of_text, provider, card_limit);
  auto claims = service.search_claims(conn, question, options.as_of_text, options.historical, views.topic_filter(),
                                      provider, claim_limit);
  for (auto& c : cards) {
    if (!hidden_by_views(views, c.node_id) && lane.cards.size() < 6) lane.cards.push_back(std::move(c));
  }
  for (auto& c : claims) {
    if (!hidden_by_views(views, c.node_id)) lane.claims.push_back(std::move(c));
  }
  // Cards go first, so a card's text takes precedence over a claim's for the same node.
  for (const auto& c : lane.cards) {
    lane.text[c.node_id] = c.text;
    lane.score[c.node_id] = c.score;
    if (c.card) lane.card_flagged.insert(c.node_id);
  }
  for (const auto& c : lane.claims) {
    // The first text of a node wins, and a claim is flagged here only when it supplied that text.
    if (!lane.text.contains(c.node_id)) {
      lane.text[c.node_id] = c.text;
      if (c.claim) lane.claim_flagged.insert(c.node_id);
    }
    // The node keeps the higher of its scores. A claim scoring 0 or less creates no entry, so a
    // node can have a text here and no score.
    if (auto it = lane.score.find(c.node_id); it != lane.score.end()) {
      if (c.score > it->second) it->second = c.score;
    } else if (c.score > 0) {
      lane.score[c.node_id] = c.score;
    }
    if (c.claim) lane.card_flagged.insert(c.node_id);
  }
  return lane;
}

// If the terms are just "15" and "2024", nothing would remain to search for, so the full list
// comes back.
std::vector<std::string> drop_date_words(const std::vector<std::string>& current_terms) {
  std::vector<std::string> kept;
  for (const auto& t : current_terms) {
    if (!is_short_number_or_year(t) && !month_num_word(t)) kept.push_back(t);
  }
  return kept.empty() ? current_terms : kept;
}

int64_t focus_day(const DateWindow& window, std::optional<int64_t> as_of_key) {
  auto [from, to] = window;
  // A key below 1 is no day: equal only to another such key, never a neighbour of anything.
  if (from < 1 || to < 1) return (from < 1 && to < 1) ? from : -1;
  // Distances are taken between day numbers, not keys. Days 10 to 12 differ by 2 and give the key
  // of day 11; days 10 to 11 give a focus only when the as-of key is the later day.
  const int64_t a = lex::day_number(from);
  const int64_t b = lex::day_number(to);
  if (b - a == 2) return lex::day_key_from_number(a + 1);
  if (a == b) return from;
  if (b - a == 1 && as_of_key && to == *as_of_key) return *as_of_key;
  return -1;
}

WindowLane date_window_lane(Conn& conn, std::string_view question, const std::vector<std::string>& current_terms,
                            const RecallOptions& options, const RecallViews& views) {
  WindowLane lane;
  if (options.temporal_window) lane.windows = parse_query_date_windows(question, options.as_of_key);
  // Set before any early return, because later stages need the terms even when no window exists or
  // the query cannot be prepared.
  lane.final_terms = lane.windows.empty() ? current_terms : drop_date_words(current_terms);
  if (lane.windows.empty()) return lane;

  auto stmt = conn.cached(window_sql(options.historical));
  if (!stmt) return lane;
  IdSet taken;
  std::vector<std::pair<int64_t, int64_t>> scored;  // (score, id)
  for (const auto& w : lane.windows) {
    const int64_t focus = focus_day(w, options.as_of_key);
    // The statement is reused for each window, and SQLite refuses new bindings on one that has
    // been stepped and not reset.
    stmt->reset();
    stmt->bind(1, w.first).bind(2, w.second).bind(3, options.as_of_text).bind(4, focus);
    for (;;) {
      auto row = stmt->step();
      // A failed step ends this window only; rows already scored stay and the next window still
      // runs.
      if (!row || !*row) break;
      if (stmt->is_null(0)) continue;
      const int64_t id = stmt->int64(0);
      // A node in two overlapping windows is scored once, against the focus day of the first
      // window that returns it.
      if (in(views.topic_filter(), id) || (views.digest && views.digest->node_ids.contains(id)) ||
          options.excluded_ids.contains(id) || taken.contains(id))
        continue;
      taken.insert(id);
      // A user's node on the focus day that contains two of the terms scores 1 + 1 + 2 · 2 = 6.
      int64_t score = stmt->text(1) == "user" ? 1 : 0;
      if (focus != -1 && stmt->int64(3) == focus) score += 1;
      std::string lower = uni::to_lower(stmt->text(2));
      for (const auto& t : lane.final_terms) {
        // Plain substring test, so a term also counts inside a longer word. Only the text is
        // lower-cased here; a term with capitals would not match.
        if (lower.find(t) != std::string::npos) score += 2;
      }
      scored.emplace_back(score, id);
    }
  }
  // Equal scores put the larger id first, which makes the cut to 120 below repeatable.
  std::sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second > b.second;
  });
  // The cap covers all windows together, not each one.
  if (scored.size() > 120) scored.resize(120);
  for (const auto& [score, id] : scored) {
    lane.ids.push_back(id);
    lane.id_set.insert(id);
  }
  return lane;
}

}  // namespace tolva::vemora::recall
