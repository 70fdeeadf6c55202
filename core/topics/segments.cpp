// Filing finished turns under their tab: node places in node_topics, the session's chain of
// segments in topic_segments, and the tab's refresh; plus the text helpers for terms and titles.
// All reads and writes of one recording run in one BEGIN IMMEDIATE transaction, so the position
// and segment numbers it reads stay valid for its writes.
#include <set>

#include "common/time_format.h"
#include "common/unicode.h"
#include "topics/topics.h"

namespace tolva::topics {

namespace {

// A node matched to a source reference; its at_utc may be empty, in which case the recording's own
// time stands in for it.
struct FoundNode {
  int64_t id = 0;
  std::string at_utc;
};

// The session's segment with the highest seg_no. Its topic_no decides whether a recording extends
// it or opens the next one; n and terms are the values to build on when it is extended.
struct TailSegment {
  int64_t seg_no = 0;
  int64_t topic_no = 0;
  int64_t n = 0;
  std::string terms;
};

// Compared after lowercasing, so entries must be lower case. Words under three characters need no
// entry, as top_terms drops them by length.
constexpr std::string_view kStopWords[] = {"для", "как", "что", "это", "или", "при", "без", "под", "над", "про"};

// Underscore and hyphen join a term, so "node-topics" stays one term instead of two.
bool is_term_char(char32_t cp) { return uni::is_alphabetic(cp) || uni::is_numeric(cp) || cp == U'_' || cp == U'-'; }

// Removes one "[{opening}…]\n" block at the start of `s` (already without leading white space).
std::string_view strip_block(std::string_view s, std::string_view opening) {
  if (!s.starts_with(opening)) return s;
  // The block ends at the first "]" directly followed by a line break; a "]" inside a line does
  // not end it. A block that never ends so is left in the text.
  size_t close = s.find("]\n");
  if (close == std::string_view::npos) return s;
  return uni::trim_start(s.substr(close + 2));
}

Status insert_segment(sql::Db& db, const std::string& ref, int64_t seg_no, int64_t start, int64_t topic_no,
                      const std::string& at, int64_t n, const std::string& terms, std::string_view context) {
  auto stmt = db.prepare(
      "INSERT INTO topic_segments(session_ref, seg_no, start_pos, topic_no, started_at, last_at_utc, n, terms) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!stmt) return fail(std::string(context) + stmt.error());
  // The one time fills both started_at and last_at_utc; later extensions move last_at_utc alone.
  stmt->bind_all(ref, seg_no, start, topic_no, at, at, n, terms);
  if (auto s = stmt->run(); !s) return fail(std::string(context) + s.error());
  return ok();
}

// The tab's refresh after a recording; a missing tab is left alone and failed updates are
// ignored, as the recording itself stays valid.
Status refresh_tab(sql::Db& db, const std::string& ref, int64_t topic_no, std::string_view question,
                   const std::string& now) {
  bool untitled = false;
  {
    auto read = db.prepare("SELECT title FROM tolva_topic_tabs WHERE session_ref = ?1 AND topic_no = ?2");
    if (!read) return fail("check topic title: " + read.error());
    read->bind_all(ref, topic_no);
    auto row = read->step();
    if (!row) return fail("check topic title: " + row.error());
    if (!*row) return ok();
    // The placeholder title itself is the mark of an untitled tab, so a tab renamed to exactly
    // that text is titled from the next question too.
    untitled = read->text(0) == kNewTopicTitle;
  }
  if (untitled) {
    auto update = db.prepare(
        "UPDATE tolva_topic_tabs SET title = ?1, updated_at = ?2 WHERE session_ref = ?3 AND topic_no = ?4");
    // A question without words yields the placeholder again, so the tab stays untitled and the
    // next recording gets another try.
    if (update) (void)update->bind_all(auto_title_from_question(question), now, ref, topic_no).run();
  } else {
    auto update = db.prepare("UPDATE tolva_topic_tabs SET updated_at = ?1 WHERE session_ref = ?2 AND topic_no = ?3");
    if (update) (void)update->bind_all(now, ref, topic_no).run();
  }
  return ok();
}

}  // namespace

// Finds the nodes of the given references, extends or opens a segment, places the nodes and
// refreshes the tab, then returns the node ids in the order of source_refs. That order also
// becomes their order in the history, so the question's reference must come before its answer's.
Result<std::vector<int64_t>> record_ingested_turns(const fs::path& memory_dir, std::string_view session_ref,
                                                   int64_t topic_no, const std::vector<std::string>& source_refs,
                                                   std::string_view question, const Clock& clock,
                                                   std::optional<int64_t> replaces) {
  if (source_refs.empty()) return std::vector<int64_t>{};
  std::string ref = normalize_session_ref(session_ref);
  TOLVA_TRY_ASSIGN(auto db, open_ready(memory_dir, ref, clock));

  auto tx = sql::Transaction::begin_immediate(db);
  if (!tx) return fail("topic tx: " + tx.error());

  std::vector<FoundNode> found;
  {
    // Several nodes may carry the same source_ref; the one with the highest id is taken.
    auto lookup = db.prepare(
        "SELECT id, at_utc, text FROM nodes WHERE source_kind = 'session' AND source_ref = ?1 ORDER BY id DESC LIMIT 1");
    if (!lookup) return fail("lookup ingested node: " + lookup.error());
    for (const std::string& source_ref : source_refs) {
      lookup->reset();
      lookup->bind(1, source_ref);
      auto row = lookup->step();
      if (!row) return fail("lookup ingested node: " + row.error());
      // A reference without a node is skipped, so found can be shorter than source_refs; the
      // removal of the unfiled turn below depends on that difference.
      if (*row) found.push_back({lookup->int64(0), lookup->text(1)});
    }
  }
  // With no nodes there is no segment, no tab refresh and no removal of the `replaces` row, so an
  // unfiled turn stays visible. The empty list tells the caller that nothing was filed.
  if (found.empty()) {
    if (auto s = tx->commit(); !s) return fail("commit empty topic tx: " + s.error());
    return std::vector<int64_t>{};
  }

  std::string now = utc_stamp(clock.now());
  int64_t last_pos = 0;
  if (auto stmt = db.prepare("SELECT COALESCE(MAX(pos), 0) FROM node_topics WHERE session_ref = ?1")) {
    stmt->bind(1, ref);
    if (auto row = stmt->step(); row && *row) last_pos = stmt->int64(0);
  }
  // Positions run through the whole session, across its tabs. If the highest is 4 and two nodes
  // were found, they get 5 and 6, whichever tab they belong to.
  int64_t start = last_pos + 1;
  int64_t k = static_cast<int64_t>(found.size());

  std::optional<TailSegment> tail;
  {
    auto stmt = db.prepare(
        "SELECT seg_no, topic_no, n, terms FROM topic_segments WHERE session_ref = ?1 ORDER BY seg_no DESC LIMIT 1");
    if (!stmt) return fail("lookup tail segment: " + stmt.error());
    stmt->bind(1, ref);
    auto row = stmt->step();
    if (!row) return fail("lookup tail segment: " + row.error());
    if (*row) tail = TailSegment{stmt->int64(0), stmt->int64(1), stmt->int64(2), stmt->text(3)};
  }

  std::string_view q = strip_shell_contract_prefix(question);
  std::string last_time = found.back().at_utc.empty() ? now : found.back().at_utc;
  int64_t seg_no = 1;
  if (!tail) {
    if (auto s = insert_segment(db, ref, 1, start, topic_no, last_time, k, top_terms(q, ""),
                                "insert initial topic segment: ");
        !s)
      return fail(s.error());
  } else if (tail->topic_no != topic_no) {
    // Segments follow the conversation, not the tab: after segment 3 in tab 1, a turn in tab 2
    // opens 4, and a return to tab 1 opens 5 rather than resuming 3.
    seg_no = tail->seg_no + 1;
    if (auto s = insert_segment(db, ref, seg_no, start, topic_no, last_time, k, top_terms(q, ""),
                                "insert topic segment: ");
        !s)
      return fail(s.error());
  } else {
    seg_no = tail->seg_no;
    auto stmt = db.prepare(
        "UPDATE topic_segments SET last_at_utc = ?1, n = ?2, terms = ?3 WHERE session_ref = ?4 AND seg_no = ?5");
    if (!stmt) return fail("update topic segment: " + stmt.error());
    // The new question's terms go first and the old ones fill the places left, so a long segment
    // drifts towards its latest questions. start_pos and started_at keep their first values.
    stmt->bind_all(last_time, tail->n + k, top_terms(q, tail->terms), ref, seg_no);
    if (auto s = stmt->run(); !s) return fail("update topic segment: " + s.error());
  }

  {
    // node_id is the primary key, so a node recorded again moves to its new tab and position
    // instead of failing or appearing twice.
    auto place = db.prepare(
        "INSERT INTO node_topics(node_id, session_ref, topic_no, seg_no, pos) VALUES(?1, ?2, ?3, ?4, ?5) "
        "ON CONFLICT(node_id) DO UPDATE SET session_ref = excluded.session_ref, topic_no = excluded.topic_no, "
        "seg_no = excluded.seg_no, pos = excluded.pos");
    if (!place) return fail("insert node_topics: " + place.error());
    for (size_t i = 0; i < found.size(); ++i) {
      place->reset();
      place->bind_all(found[i].id, ref, topic_no, seg_no, start + static_cast<int64_t>(i));
      if (auto s = place->run(); !s) return fail("insert node_topics: " + s.error());
    }
  }

  // The unfiled copy goes only when each reference had its node. If the answer's node is still
  // missing, the row stays, because it holds the full text of the turn. Removal and placing share
  // the transaction, so one commit swaps them.
  if (replaces && found.size() == source_refs.size()) {
    auto drop = db.prepare("DELETE FROM tolva_unfiled_turns WHERE id = ?1");
    if (!drop) return fail("drop unfiled turn: " + drop.error());
    drop->bind(1, *replaces);
    if (auto s = drop->run(); !s) return fail("drop unfiled turn: " + s.error());
  }

  TOLVA_TRY(refresh_tab(db, ref, topic_no, question, now));
  if (auto s = tx->commit(); !s) return fail("commit topic tx: " + s.error());

  std::vector<int64_t> ids;
  ids.reserve(found.size());
  for (const FoundNode& node : found) ids.push_back(node.id);
  return ids;
}

// Stores the turn's text itself, for a turn without filed nodes, and touches neither segments nor
// the tab's row. The returned id can be given later to record_ingested_turns as `replaces`, once
// the nodes exist.
Result<int64_t> record_unfiled_turn(const fs::path& memory_dir, std::string_view session_ref, int64_t topic_no,
                                    std::string_view question, std::string_view answer, const Clock& clock) {
  std::string ref = normalize_session_ref(session_ref);
  TOLVA_TRY_ASSIGN(auto db, open_ready(memory_dir, ref, clock));
  // One statement: the position it reads cannot move before the row is in.
  auto stmt = db.prepare(
      "INSERT INTO tolva_unfiled_turns(session_ref, topic_no, after_pos, question, answer, at_utc) "
      "VALUES(?1, ?2, (SELECT COALESCE(MAX(pos), 0) FROM node_topics WHERE session_ref = ?1), ?3, ?4, ?5)");
  if (!stmt) return fail("insert unfiled turn: " + stmt.error());
  stmt->bind_all(ref, topic_no, question, answer, utc_stamp(clock.now()));
  if (auto s = stmt->run(); !s) return fail("insert unfiled turn: " + s.error());
  // The table's id is an INTEGER PRIMARY KEY, which in SQLite is the rowid.
  return db.last_insert_rowid();
}

// Brings in question and answer pairs from before the tabs, in the given order, and only into a
// conversation that has no turns in any tab.
Status adopt_older_turns(const fs::path& memory_dir, std::string_view session_ref, int64_t topic_no,
                         const std::vector<std::pair<std::string, std::string>>& turns, const Clock& clock) {
  if (turns.empty()) return ok();
  std::string ref = normalize_session_ref(session_ref);
  TOLVA_TRY_ASSIGN(auto db, open_ready(memory_dir, ref, clock));
  // The check and the rows in one transaction: two sessions of the persona adopt them once.
  auto tx = sql::Transaction::begin_immediate(db);
  if (!tx) return fail("topic tx: " + tx.error());
  TOLVA_TRY_ASSIGN(const bool kept, keeps_turns(db, ref));
  // Leaves without writing or committing anything, which makes a repeated call harmless.
  if (kept) return ok();
  // after_pos 0 keeps these turns ahead of whatever is filed later, since filed positions start at
  // 1; their rising ids keep them in order among themselves.
  auto insert = db.prepare(
      "INSERT INTO tolva_unfiled_turns(session_ref, topic_no, after_pos, question, answer, at_utc) "
      "VALUES(?1, ?2, 0, ?3, ?4, ?5)");
  if (!insert) return fail("adopt older turns: " + insert.error());
  const std::string now = utc_stamp(clock.now());
  for (const auto& [question, answer] : turns) {
    insert->reset();
    insert->bind_all(ref, topic_no, question, answer, now);
    if (auto s = insert->run(); !s) return fail("adopt older turns: " + s.error());
  }
  if (auto s = tx->commit(); !s) return fail("commit topic tx: " + s.error());
  return ok();
}

// The order is fixed: the shell block is looked for first, then the mode block. Either may be
// absent, but a shell block behind a mode block stays. The result is a view into `text`, so it
// must not outlive it.
std::string_view strip_shell_contract_prefix(std::string_view text) {
  std::string_view s = uni::trim_start(text);
  s = strip_block(s, "[Оболочка Tolva");
  s = strip_block(s, "[Режим: ");
  return s;
}

// Up to four distinct lowercased terms, from `first` and then `second`. "Как открыть порт 22" with
// "порт, сеть" gives "открыть, порт, сеть": "как" is a stop word, "22" is too short and the second
// "порт" is a repeat.
std::string top_terms(std::string_view first, std::string_view second) {
  std::vector<std::string> taken;
  std::set<std::string, std::less<>> seen;
  auto take_piece = [&](std::string_view piece) {
    if (piece.empty()) return;
    std::string lower = uni::to_lower(piece);
    if (utf8::length(lower) < 3) return;
    for (std::string_view stop : kStopWords) {
      if (lower == stop) return;
    }
    if (!seen.insert(lower).second) return;
    taken.push_back(std::move(lower));
  };
  for (std::string_view text : {first, second}) {
    size_t pos = 0;
    size_t piece_start = 0;
    while (pos < text.size() && taken.size() < 4) {
      size_t at = pos;
      char32_t cp = utf8::next(text, pos);
      if (!is_term_char(cp)) {
        // `at` is where the separator begins and `pos` where it ends, so the piece excludes it.
        // Neighbouring separators give empty pieces, which take_piece ignores.
        take_piece(text.substr(piece_start, at - piece_start));
        piece_start = pos;
      }
    }
    // A term that runs to the end of the text has no separator to close it. The check keeps a
    // fifth term out when the loop stopped at four.
    if (taken.size() < 4) take_piece(text.substr(piece_start, pos - piece_start));
    if (taken.size() >= 4) break;
  }
  std::string out;
  for (const std::string& term : taken) {
    if (!out.empty()) out += ", ";
    out += term;
  }
  return out;
}

// Takes the first five words, joined by single spaces whatever white space stood between them.
std::string auto_title_from_question(std::string_view question) {
  std::string_view q = strip_shell_contract_prefix(question);
  std::vector<std::string_view> words;
  size_t pos = 0;
  size_t word_start = 0;
  bool in_word = false;
  while (pos < q.size() && words.size() < 5) {
    size_t at = pos;
    char32_t cp = utf8::next(q, pos);
    if (uni::is_space(cp)) {
      if (in_word) words.push_back(q.substr(word_start, at - word_start));
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      word_start = at;
    }
  }
  // The last word has no space after it when the question ends there, so it is added here.
  if (in_word && words.size() < 5) words.push_back(q.substr(word_start, pos - word_start));
  if (words.empty()) return std::string(kNewTopicTitle);
  std::string joined;
  for (std::string_view word : words) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  if (utf8::length(joined) <= 36) return joined;
  // The cut is by length and may fall inside a word; the ellipsis comes on top of the 36
  // characters.
  return std::string(utf8::prefix(joined, 36)) + "…";
}

}  // namespace tolva::topics
