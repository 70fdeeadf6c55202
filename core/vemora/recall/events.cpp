// Event recall, both paths. Objects and targets are matched with full Unicode lower-casing in
// C++: SQLite's lower() folds ASCII only, so «Москва» would never be found by «москва»; the
// statement therefore selects the candidate rows and the name test runs here, reading at most 32
// accepted rows per term as before.
#include "vemora/recall/events.h"

#include <algorithm>
#include <map>
#include <optional>

#include "common/unicode.h"
#include "vemora/lexicon/chars.h"
#include "vemora/lexicon/tokens.h"
#include "vemora/recall/pool.h"
#include "vemora/recall/query_terms.h"
#include "vemora/recall/text_rules.h"
#include "vemora/recall/word_tests.h"

namespace tolva::vemora::recall {

namespace {

// Finds nodes whose recorded event matches the question and offers them to the admission step. An
// event question scans the event lines of head nodes for its stem terms; any other question
// gathers lines by capitalised names and from the candidate pool, then scores them. Either path
// reduces its findings to a short ordered id list and hands it to admit_events, the one place
// where nodes are admitted. The SQL texts carry a {} placeholder that must be filled with the
// admission's marks list before they are prepared.
std::string replace_marks(std::string_view sql, std::string_view marks) {
  std::string out(sql);
  auto at = out.find("{}");
  if (at != std::string::npos) out.replace(at, 2, marks);
  return out;
}

// In SQL a NULL in any of the four parts makes the whole joined line NULL, which is why the reader
// tests column 0's neighbour for NULL before using it.
constexpr std::string_view kEventLines =
    "SELECT e.node_id, e.actor||' '||e.action||' '||e.object||' '||e.target\n"
    "             FROM node_events e JOIN nodes n ON n.id=e.node_id\n"
    "             WHERE n.origin_tier='head'\n"
    "               AND n.text != '[REDACTED_BY_OWNER]'\n"
    "               AND NOT EXISTS (SELECT 1 FROM node_marks m WHERE m.node_id=n.id\n"
    "                               AND m.mark IN {})";

// The name condition of the object-and-target lookup is applied in C++ (see above).
constexpr std::string_view kObjectTargets =
    "SELECT e.node_id, COALESCE(e.object,''), COALESCE(e.target,'')\n"
    "                     FROM node_events e JOIN nodes n ON n.id = e.node_id\n"
    "                     WHERE n.origin_tier = 'head'\n"
    "                       AND n.text != '[REDACTED_BY_OWNER]'\n"
    "                       AND (COALESCE(e.object,'') != '' OR COALESCE(e.target,'') != '')\n"
    "                       AND (?1 IS NULL OR n.at_utc = '' OR n.at_utc < ?1)\n"
    "                       AND NOT EXISTS (SELECT 1 FROM node_marks m WHERE m.node_id = n.id\n"
    "                                       AND m.mark IN {})\n"
    "                     ORDER BY e.node_id DESC";

// Carries none of the tier, mark or time conditions of the statements above; it only reads the
// line of an id already taken from the pool.
constexpr std::string_view kLineOfNode =
    "SELECT COALESCE(object,'') || ' ' || COALESCE(target,'') FROM node_events WHERE node_id = ?1";

bool filtered_by_views(const RecallViews& views, int64_t id) {
  if (const IdSet* topic = views.topic_filter(); topic && topic->contains(id)) return true;
  return views.digest && (views.digest->node_ids.contains(id) || views.digest->other_ids.contains(id));
}

// Words of an event line: runs of alphanumeric characters, "_" and "-".
std::vector<std::string> line_words(std::string_view lowered) {
  return char_runs(lowered, [](char32_t c) { return uni::is_alphanumeric(c) || c == '_' || c == '-'; });
}

// Loads the chosen ids, keeps those before the as-of bound and admits them in order.
void admit_events(Conn& conn, const std::vector<int64_t>& ids, const EventInputs& in, const RecallOptions& options,
                  Admission& admission) {
  Candidates loaded = load(conn, ids);
  // This bound applies to the freshly loaded copies only; a copy found in the pool is preferred
  // below and does not pass through it.
  std::erase_if(loaded, [&](const auto& item) { return !before_as_of(item.second.at_utc, options.as_of_text); });
  for (int64_t id : ids) {
    if (admission.output().size() >= options.k) break;
    const N* c = nullptr;
    if (in.pool) {
      if (auto it = in.pool->find(id); it != in.pool->end()) c = &it->second;
    }
    if (!c) {
      if (auto it = loaded.find(id); it != loaded.end()) c = &it->second;
    }
    if (!c || admission.seen().contains(id)) continue;
    admission.admit_candidate(*c, "event", admission.default_series_quota());
  }
}

// Ranks lines by how many stem terms they contain anywhere, even inside a word. At least three
// must match, so a question with fewer than three usable terms admits nothing here.
void event_question_path(Conn& conn, const EventInputs& in, const RecallOptions& options, const RecallViews& views,
                         Admission& admission) {
  auto stmt = conn.prepare(replace_marks(kEventLines, admission.marks_list()));
  if (!stmt) return;
  std::vector<std::string> terms;
  if (in.stem_terms) {
    for (const auto& t : *in.stem_terms) {
      if (char_count(t) >= 3) terms.push_back(t);
    }
  }
  std::vector<std::pair<int64_t, size_t>> hits;
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) break;
    if (stmt->is_null(1)) continue;
    int64_t id = stmt->int64(0);
    if (filtered_by_views(views, id)) continue;
    std::string line = uni::to_lower(stmt->text(1));
    size_t count = std::count_if(terms.begin(), terms.end(), [&](const std::string& t) { return line.contains(t); });
    if (count >= 3) hits.emplace_back(id, count);
  }
  // Most matches first, then the lower id: (9, 4 matches), (5, 3) and (2, 3) come out as 9, 2, 5.
  std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  std::vector<int64_t> ids;
  for (size_t i = 0; i < hits.size() && i < 4; ++i) ids.push_back(hits[i].first);
  admit_events(conn, ids, in, options, admission);
}

void native_event_path(Conn& conn, const EventInputs& in, const RecallOptions& options, const RecallViews& views,
                       Admission& admission) {
  if (!table_exists(conn, "node_events") || !options.native_events || in.name_hit) return;
  std::vector<std::string> names = event_terms(in.question);
  std::vector<std::string> content = in.stem_terms ? event_content_terms(*in.stem_terms, in.topics)
                                                   : std::vector<std::string>{};

  // One line per node. The name lookup fills the map first, and its line is kept when the node
  // turns up again.
  std::map<int64_t, std::string> lines;
  if (!names.empty()) {
    if (auto stmt = conn.prepare(replace_marks(kObjectTargets, admission.marks_list()))) {
      for (const auto& term : names) {
        stmt->reset();
        stmt->bind(1, options.as_of_text);
        size_t accepted = 0;
        // The limit counts accepted rows, not rows read, so non-matching and filtered rows cost
        // nothing. Rows arrive with the highest node id first, so those are the ones kept for a
        // frequent name.
        while (accepted < 32) {
          auto row = stmt->step();
          if (!row || !*row) break;
          std::string object = stmt->text(1), target = stmt->text(2);
          bool named = uni::to_lower(object).contains(term) || uni::to_lower(target).contains(term) ||
                       object.contains(term) || target.contains(term);
          if (!named) continue;
          int64_t id = stmt->int64(0);
          if (filtered_by_views(views, id)) continue;
          ++accepted;
          lines.try_emplace(id, object + " " + target);
        }
      }
    }
  }
  // A line without a name needs two content terms to score at all, so with fewer than two this
  // pass over the pool is not worth running.
  if (content.size() >= 2 && in.pool) {
    if (auto stmt = conn.cached(kLineOfNode)) {
      for (int64_t id : ids_in_order(*in.pool)) {
        if ((in.erased && in.erased->contains(id)) || lines.contains(id)) continue;
        stmt->reset();
        stmt->bind(1, id);
        auto row = stmt->step();
        if (!row || !*row || stmt->is_null(0)) continue;
        std::string line = stmt->text(0);
        // Empty object and target still give a single space, so the line is trimmed before it is
        // tested for emptiness.
        if (!uni::trim(line).empty()) lines.emplace(id, std::move(line));
      }
    }
  }

  std::vector<std::pair<int64_t, double>> scored;
  for (const auto& [id, line] : lines) {
    if (auto s = event_line_score(line, names, content)) scored.emplace_back(id, *s);
  }
  // Equal scores favour the higher node id, the reverse of the tie rule on the event-question
  // path.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first > b.first;
  });
  // An explicit setting wins, and 0 there keeps nothing; otherwise one slot for k below 7 and two
  // from 7 up.
  uint64_t slots = options.event_slots ? *options.event_slots : options.k < 7 ? 1 : 2;
  std::vector<int64_t> kept;
  for (const auto& [id, score] : scored) {
    if (kept.size() >= slots) break;
    // Both tests are needed here: lines from the pool have not met the view filter yet, and lines
    // from the name lookup have not met the erased set. A node dropped at this point does not use
    // up a slot.
    if (filtered_by_views(views, id) || (in.erased && in.erased->contains(id))) continue;
    if (!options.historical && admission.superseded(id)) continue;
    kept.push_back(id);
  }
  admit_events(conn, kept, in, options, admission);
}

}  // namespace

// Each capitalised token gives its stem and then its full lower-case form, without duplicates. A
// stem under three characters is too short to search by, so the full form replaces it.
std::vector<std::string> event_terms(std::string_view question) {
  std::vector<std::string> out;
  auto add = [&](std::string s) {
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
  };
  for (const auto& token : lex::caps_tokens(question)) {
    std::string lowered = uni::to_lower(token);
    if (char_count(lowered) >= 3) {
      std::string stem = stem_by_script(lowered);
      add(char_count(stem) >= 3 ? stem : lowered);
    }
    add(lowered);
  }
  // The limit counts forms, not names: two names whose stems differ from them already fill all
  // four places.
  if (out.size() > 4) out.resize(4);
  return out;
}

std::vector<std::string> event_content_terms(const std::vector<std::string>& stem_terms, const TopicService* topics) {
  std::vector<std::string> out;
  for (const auto& t : stem_terms) {
    // Without a topic service the stop-term test is skipped, and only length and the filler list
    // decide.
    if (char_count(t) < 4 || is_filler_word(t) || (topics && topics->is_stop_term(t))) continue;
    out.push_back(t);
  }
  return out;
}

// A name weighs three content terms. One name and one term give 1 + 3 = 4, two terms alone give 2,
// and a single term gives no score. Since event_terms can supply both stem and full form, one name
// may count twice.
std::optional<double> event_line_score(std::string_view line, const std::vector<std::string>& event_terms,
                                       const std::vector<std::string>& content_terms) {
  std::string lowered = uni::to_lower(line);
  std::vector<std::string> words = line_words(lowered);
  auto some_word_begins = [&](const std::string& t) {
    return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return w.starts_with(t); });
  };
  size_t name_hits = std::count_if(event_terms.begin(), event_terms.end(), [&](const std::string& t) {
    // Names of four or more characters may match inside a word; shorter ones must begin one, so
    // "art" does not match "smart". Content terms are held to word beginnings at any length.
    return some_word_begins(t) || (char_count(t) >= 4 && lowered.contains(t));
  });
  size_t term_hits = std::count_if(content_terms.begin(), content_terms.end(), some_word_begins);
  if (name_hits < 1 && term_hits < 2) return std::nullopt;
  return static_cast<double>(term_hits) + 3.0 * static_cast<double>(name_hits);
}

void event_recall(Conn& conn, const EventInputs& in, const RecallOptions& options, const RecallViews& views,
                  Admission& admission) {
  // The choice is final: an event question that finds nothing does not fall back to the other
  // path.
  if (is_event_question(in.question)) {
    event_question_path(conn, in, options, views, admission);
  } else {
    native_event_path(conn, in, options, views, admission);
  }
}

}  // namespace tolva::vemora::recall
