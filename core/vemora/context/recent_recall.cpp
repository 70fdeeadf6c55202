// The recent-window road of recall.
#include "vemora/context/recent_recall.h"

#include <algorithm>
#include <limits>
#include <map>

#include "common/unicode.h"
#include "vemora/schema.h"

namespace tolva::vemora::context {

namespace {

// Holes: the source clause, then the mark list; both are filled only with constants below.
constexpr std::string_view kRecentHead =
    "SELECT id,uid,at_utc,kind,peer,source_kind,source_ref,series,COALESCE(session_ref,''),due_at,author_role,"
    "origin_tier,text\n"
    "         FROM nodes n\n"
    "         WHERE n.at_utc >= ?1 AND n.at_utc <= ?2\n"
    "           AND n.origin_tier='head' AND n.text != '[REDACTED_BY_OWNER]'\n"
    "           AND (?3 IS NULL OR n.at_utc < ?3)";
constexpr std::string_view kRecentMarks =
    "\n           AND NOT EXISTS(SELECT 1 FROM node_marks m WHERE m.node_id=n.id AND m.mark IN ";
// The leading parenthesis closes the NOT EXISTS subquery opened in kRecentMarks. Newest rows come
// first, so the limit cuts the oldest.
constexpr std::string_view kRecentTail = ")\n         ORDER BY n.at_utc DESC, n.id DESC LIMIT ?4";
// One list serves both the IN and the NOT IN clause, so the two queries cannot return the same
// row.
constexpr std::string_view kAgentKinds = "'claude','codex','devin','agy'";

// The comparison with '' keeps out nodes with an empty time, which could not serve as an anchor.
constexpr std::string_view kLastActivity =
    "SELECT n.at_utc FROM nodes n WHERE n.at_utc > '' AND n.at_utc <= ?1 AND n.origin_tier='head'\n"
    "             ORDER BY n.at_utc DESC, n.id DESC LIMIT 1";

// Matched as substrings of the lowercased question, so a stem such as "request" also covers
// "requested".
constexpr std::string_view kRequestWords[] = {"просьб", "запрос", "поручен", "просил", "request", "asked", "ask "};

// Three source clauses and two mark lists give at most six distinct texts, which suits the
// statement cache. Times and limits are bound, never spliced in.
std::string recent_sql(SourceClause sources, bool historical) {
  std::string sql(kRecentHead);
  if (sources == SourceClause::AgentsOnly) {
    // In SQLite the unary plus keeps the planner from using an index on source_kind for this term.
    sql += "\n           AND +n.source_kind IN (";
    sql += kAgentKinds;
    sql += ")";
  } else if (sources == SourceClause::NotAgents) {
    sql += "\n           AND +n.source_kind NOT IN (";
    sql += kAgentKinds;
    sql += ")";
  }
  sql += kRecentMarks;
  // A historical recall may still see superseded nodes; erased ones stay hidden in both modes.
  sql += historical ? "('erased')" : "('superseded','erased')";
  sql += kRecentTail;
  return sql;
}

bool asks_for_request(std::string_view question) {
  std::string lower = uni::to_lower(question);
  for (auto w : kRequestWords) {
    if (lower.find(w) != std::string::npos) return true;
  }
  return false;
}

bool is_service_text(std::string_view text) {
  std::string_view t = uni::trim(text);
  // The length is taken after trimming: "ok, proceed" has 11 characters and is dropped, while a
  // twelfth would keep it.
  return utf8::length(t) <= 11 || t.starts_with("<local-command") || t.starts_with("<system");
}

Hit hit_of(RecentRow&& row, double score, size_t snippet) {
  // Only the NodeRow part is moved out; session_ref has no place in a hit and stays behind.
  Hit h{std::move(static_cast<NodeRow&>(row)), {"recent"}, score};
  h.text = std::string(utf8::prefix(h.text, snippet));
  return h;
}

}  // namespace

Eligibility Eligibility::for_recall(Conn& conn, const std::optional<TopicOpts>& topics, bool digest_on,
                                    std::string_view question, const RecallServices& services) {
  Eligibility e;
  if (topics) {
    // A boosting topic context excludes nothing here. With no context, the set of off-topic ids
    // stays empty.
    if (auto ctx = services.topics->context(conn, *topics, question); ctx && !ctx->boost) {
      e.off_topic_ids = std::move(ctx->other_topics);
    }
  }
  if (digest_on) {
    if (auto view = services.digests->open_view(conn)) e.decayed_ids = std::move(view->node_ids);
  }
  return e;
}

// Failures are not reported: a statement that cannot be prepared gives no rows, and a failing step
// ends the loop with the rows read so far.
std::vector<RecentRow> fetch_recent_rows(Conn& conn, SourceClause sources, bool historical, std::string_view lower,
                                         std::string_view upper, const std::optional<std::string>& as_of,
                                         int64_t row_limit) {
  std::vector<RecentRow> rows;
  auto stmt = conn.cached(recent_sql(sources, historical));
  if (!stmt) return rows;
  stmt->bind_all(lower, upper, as_of, row_limit);
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) break;
    RecentRow r;
    // The column numbers follow the SELECT list in kRecentHead, so both must change together.
    r.id = stmt->int64(0);
    r.uid = stmt->text(1);
    r.at_utc = stmt->text(2);
    r.kind = stmt->text(3);
    r.peer = stmt->optional_text(4);
    r.source_kind = stmt->text(5);
    r.source_ref = stmt->text(6);
    r.series = stmt->text(7);
    r.session_ref = stmt->text(8);
    r.due_at = stmt->optional_text(9);
    r.author_role = stmt->optional_text(10);
    r.origin_tier = stmt->text(11);
    r.text = stmt->text(12);
    rows.push_back(std::move(r));
  }
  return rows;
}

std::vector<Hit> recent_hits_with(Conn& conn, const RecentWindow& window, std::optional<std::string_view> reference,
                                  size_t k, std::string_view question, const Eligibility& eligibility,
                                  const RecentSettings& settings, const Clock& clock) {
  const size_t want = std::max<size_t>(k, 1);
  const bool historical = settings.historical;
  const IdSet& excluded_ids = settings.excluded_ids;
  const std::set<std::string>& excluded_sessions = settings.excluded_sessions;
  const RefClock ref = RefClock::resolve(settings.as_of_ts, reference, clock);
  const std::optional<std::string>& as_of = ref.as_of_bound();

  // Fetches more than is wanted, because later filters drop rows. A count of 3 gives 12, raised to
  // 16; 10 gives 40; 2000 gives 8000, cut to 4000.
  const int64_t limit = window.kind == RecentWindow::Kind::Minutes ? 2000
                                                                     : std::clamp<int64_t>(window.value * 4, 16, 4000);
  std::vector<RecentRow> rows;
  if (ref.is_fixed()) {
    rows = fetch_recent_rows(conn, SourceClause::Any, historical, ref.lower_bound(window, "claude"),
                             ref.hi_bound("claude"), as_of, limit);
  } else {
    // Without a fixed reference the time bounds depend on the source kind, so agents and other
    // sources are read separately, each with its own window.
    rows = fetch_recent_rows(conn, SourceClause::AgentsOnly, historical, ref.lower_bound(window, "claude"),
                             ref.hi_bound("claude"), as_of, limit);
    auto others = fetch_recent_rows(conn, SourceClause::NotAgents, historical, ref.lower_bound(window, "self"),
                                    ref.hi_bound("self"), as_of, limit);
    std::move(others.begin(), others.end(), std::back_inserter(rows));
  }

  std::vector<std::pair<int64_t, size_t>> order;  // (age in minutes, row index)
  order.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    auto t = parse_ts(rows[i].at_utc);
    // Age is measured against the row's own source clock, which makes the two merged lists
    // comparable. An unreadable time gets the largest age and sorts last.
    int64_t age = t ? ref.time_for(rows[i].source_kind) - *t : std::numeric_limits<int64_t>::max();
    order.emplace_back(age, i);
  }
  std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return rows[a.second].id > rows[b.second].id;
  });
  // Two queries can return up to twice the limit, so the merged list is cut back after sorting.
  if (order.size() > static_cast<size_t>(limit)) order.resize(static_cast<size_t>(limit));

  std::vector<RecentRow> eligible;
  for (const auto& [age, i] : order) {
    RecentRow& r = rows[i];
    if (is_service_text(r.text) || excluded_ids.contains(r.id) || excluded_sessions.contains(r.session_ref) ||
        excluded_sessions.contains(r.series) || eligibility.blocks(r.id)) {
      continue;
    }
    // Each index occurs once in the order, so moving the row out here is never followed by another
    // read of it.
    eligible.push_back(std::move(r));
  }
  const size_t E = eligible.size();

  if (asks_for_request(question)) {
    size_t head = std::min(E, want);
    // Only the first `want` rows are regrouped, so an older user turn beyond them is not pulled
    // forward. Recency order holds within both groups.
    std::stable_partition(eligible.begin(), eligible.begin() + static_cast<std::ptrdiff_t>(head),
                          [](const RecentRow& r) { return r.author_role == "user"; });
  }

  // The most rows one session may take in the first pass: 12 wanted gives 6, 6 gives 3, and 5 or
  // fewer gives 2.
  const size_t cap = want > 5 ? want / 2 : 2;
  // A count window smaller than `want` lowers the target: a count of 3 with 12 wanted selects 3,
  // and a count of 0 selects nothing.
  const size_t target = window.kind == RecentWindow::Kind::Count && static_cast<size_t>(window.value) < want
                            ? static_cast<size_t>(window.value)
                            : want;
  std::vector<size_t> selected;
  std::vector<size_t> spill;
  // The keys are views into the strings of `eligible`, so those rows must not be moved until
  // selection is finished.
  std::map<std::string_view, size_t> taken;
  for (size_t i = 0; i < E && selected.size() < target; ++i) {
    const RecentRow& r = eligible[i];
    // Rows without a session are grouped by their series instead.
    std::string_view key = r.session_ref.empty() ? std::string_view(r.series) : std::string_view(r.session_ref);
    size_t& n = taken[key];
    if (n < cap) {
      ++n;
      selected.push_back(i);
    } else {
      spill.push_back(i);
    }
  }
  // Rows over the cap fill places left empty, after the others. With 4 wanted and sessions A, A,
  // A, B, the cap of 2 selects rows 0, 1, 3, and then row 2 is added.
  for (size_t i = 0; i < spill.size() && selected.size() < target; ++i) selected.push_back(spill[i]);

  std::vector<Hit> hits;
  for (size_t i = 0; i < selected.size() && hits.size() < want; ++i) {
    // The score only encodes the place in the selection: with 10 eligible rows the first hit gets
    // 10 and the second 9.
    hits.push_back(hit_of(std::move(eligible[selected[i]]), static_cast<double>(E) - static_cast<double>(i),
                          settings.snippet_chars));
  }
  return hits;
}

// Tries the last 24 hours first. If nothing there survives the filters, it finds the newest
// activity and repeats the search with the day anchored at that moment, so a long pause does not
// empty the answer.
std::vector<Hit> recent_hits_auto_with(Conn& conn, std::optional<std::string_view> reference, size_t k,
                                       std::string_view question, const Eligibility& eligibility,
                                       const RecentSettings& settings, const Clock& clock) {
  const RecentWindow day{RecentWindow::Kind::Minutes, 1440};
  auto hits = recent_hits_with(conn, day, reference, k, question, eligibility, settings, clock);
  if (!hits.empty()) return hits;

  const RefClock ref = RefClock::resolve(settings.as_of_ts, reference, clock);
  // The later of the two upper bounds is used, since this lookup does not separate agents from
  // other sources.
  std::string bound = std::max(ref.hi_bound("claude"), ref.hi_bound("self"));
  auto stmt = conn.cached(kLastActivity);
  if (!stmt) return {};
  stmt->bind(1, bound);
  auto row = stmt->step();
  if (!row || !*row) return {};
  auto last = parse_ts(stmt->text(0));
  if (!last) return {};
  // The string must stay alive through the call below, which receives it as a view.
  std::string at = format_minute(*last);
  return recent_hits_with(conn, day, std::string_view(at), k, question, eligibility, settings, clock);
}

}  // namespace tolva::vemora::context
