// Session exchange state and the unconfirmed echo test.
#include "vemora/ingest/session_exchange.h"

#include <algorithm>
#include <unordered_set>

#include "common/unicode.h"
#include "vemora/lexicon/stems.h"
#include "vemora/lexicon/tokens.h"
#include "vemora/schema.h"

namespace tolva::vemora::ingest {

namespace {

// Keeps the state of one session's current exchange and tests an answer against it.
// load_session_exchange rebuilds that state from stored nodes, while on_user and on_tool_result
// advance it one turn at a time; both paths hold tool results oldest first and at most
// kExchangeToolResults of them. tool_texts gives the results in the form that
// is_unconfirmed_arm_echo takes, and that test looks for long words, five-word phrases and stems
// that the answer shares with a tool result but not with the user's request.
constexpr std::string_view kExchangeQuery =
    "SELECT id, kind, COALESCE(author_role,''), origin_tier, text\n"
    "         FROM nodes\n"
    "         WHERE session_ref=?1\n"
    "           AND id NOT IN (SELECT node_id FROM node_marks WHERE mark='erased')\n"
    "         ORDER BY id DESC LIMIT 40";

using WordSet = std::unordered_set<std::string>;

// Length is counted in characters, not bytes, so a four-letter Cyrillic stem qualifies just as a
// Latin one does.
bool is_content_stem(const std::string& stem) { return utf8::length(stem) >= 4 && !lex::is_query_stop_word(stem); }

WordSet content_stems(std::string_view text) {
  WordSet out;
  for (auto& s : lex::stems_of(text)) {
    if (is_content_stem(s)) out.insert(std::move(s));
  }
  return out;
}

// The caller must keep from + count within words.size(), since nothing is checked here; a count of
// 0 gives an empty string.
std::string join_words(const std::vector<std::string>& words, size_t from, size_t count) {
  std::string out;
  for (size_t i = from; i < from + count; ++i) {
    if (i > from) out += ' ';
    out += words[i];
  }
  return out;
}

}  // namespace

void SessionExchState::on_user(std::string text) {
  last_user = std::move(text);
  // Results from before this request belong to the previous exchange and must not count as
  // evidence for the next answer.
  tool_results.clear();
}

void SessionExchState::on_tool_result(int64_t id, std::string text) {
  tool_results.emplace_back(id, std::move(text));
  // One result is added per call, so dropping one from the front is enough to restore the limit.
  if (tool_results.size() > kExchangeToolResults) tool_results.erase(tool_results.begin());
}

std::vector<std::string> SessionExchState::tool_texts() const {
  std::vector<std::string> out;
  out.reserve(tool_results.size());
  for (const auto& [id, text] : tool_results) out.push_back(text);
  return out;
}

SessionRole session_role(const std::optional<std::string>& session_ref, const std::optional<std::string>& author_role,
                         std::string_view origin_tier, std::string_view kind) {
  if (!session_ref || uni::trim(*session_ref).empty()) return SessionRole::None;
  if (author_role == "user" && origin_tier == "head") return SessionRole::UserHead;
  if (author_role == "assistant" && origin_tier == "head") return SessionRole::AssistantHead;
  // Tested after the author roles, so a head-tier user turn opens an exchange whatever its kind;
  // load_session_exchange tests in the same order.
  if (kind == "tool_result") return SessionRole::ToolResult;
  return SessionRole::None;
}

SessionExchState load_session_exchange(Conn& conn, std::string_view session) {
  SessionExchState state;
  auto stmt = conn.cached(kExchangeQuery);
  if (!stmt) return state;
  stmt->bind(1, session);
  std::vector<std::pair<int64_t, std::string>> newest_first;
  for (;;) {
    auto row = stmt->step();
    // A failed step ends the loop just as the last row does, and the results gathered so far are
    // kept.
    if (!row || !*row) break;
    // Rows arrive newest first, so the first user head turn met is the latest one, and everything
    // collected before it is newer than it. If none is among the 40 rows, last_user stays empty
    // but the results are still returned.
    if (stmt->text(2) == "user" && stmt->text(3) == "head") {
      state.last_user = stmt->text(4);
      break;
    }
    if (stmt->text(1) == "tool_result") newest_first.emplace_back(stmt->int64(0), stmt->text(4));
  }
  size_t keep = std::min(newest_first.size(), kExchangeToolResults);
  // Walks backwards to turn newest-first into oldest-first: of ten results, indexes 7 down to 0
  // are pushed and the two oldest are left out.
  for (size_t i = keep; i-- > 0;) state.tool_results.push_back(std::move(newest_first[i]));
  return state;
}

std::vector<std::string> norm_tokens(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  auto flush = [&] {
    // Trims only the ends, so "--foo-bar_" becomes "foo-bar", and a run made up of "_" and "-"
    // alone yields no word.
    size_t b = word.find_first_not_of("_-");
    if (b != std::string::npos) {
      size_t e = word.find_last_not_of("_-");
      out.push_back(word.substr(b, e - b + 1));
    }
    word.clear();
  };
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    char32_t c = utf8::next(text, pos);
    if (uni::is_alphanumeric(c) || c == '_' || c == '-') {
      word.append(text.substr(start, pos - start));
    } else {
      flush();
    }
  }
  // The last word has no separator after it to trigger the flush.
  flush();
  return out;
}

std::string_view head_chars(std::string_view text) { return utf8::prefix(text, 2000); }

bool is_unconfirmed_arm_echo(std::string_view answer, std::string_view user, const std::vector<std::string>& tool_texts) {
  if (tool_texts.empty()) return false;
  std::string_view a = head_chars(answer);
  std::string_view u = head_chars(user);
  std::vector<std::string> A = norm_tokens(uni::to_lower(a));
  if (A.empty()) return false;
  std::vector<std::string> U = norm_tokens(uni::to_lower(u));
  std::string u_joined = join_words(U, 0, U.size());
  WordSet u_words(U.begin(), U.end());
  WordSet u_stems = content_stems(u);
  WordSet u_long;
  for (const auto& w : U) {
    if (utf8::length(w) >= 12) u_long.insert(w);
  }
  WordSet a_new;
  for (auto& s : content_stems(a)) {
    if (!u_stems.contains(s)) a_new.insert(s);
  }

  for (const auto& t : tool_texts) {
    std::string_view h = head_chars(t);
    if (uni::trim(h).empty() || h.find(kRedacted) != std::string_view::npos) continue;
    std::vector<std::string> T = norm_tokens(uni::to_lower(h));
    if (T.empty()) continue;
    WordSet t_set(T.begin(), T.end());

    for (const auto& w : A) {
      // u_long starts at 12 characters, so it holds every user word long enough to matter here;
      // one such word that the user did not write settles the test.
      if (utf8::length(w) >= 16 && t_set.contains(w) && (u_long.empty() || !u_long.contains(w))) return true;
    }

    if (A.size() >= 5 && T.size() >= 5) {
      WordSet t_runs;
      for (size_t i = 0; i + 5 <= T.size(); ++i) t_runs.insert(join_words(T, i, 5));
      for (size_t i = 0; i + 5 <= A.size(); ++i) {
        std::string p = join_words(A, i, 5);
        if (!t_runs.contains(p)) continue;
        // The length includes the four joining spaces, so short common phrases do not count. A
        // phrase that also occurs in the user's joined words is no echo.
        if (utf8::length(p) < 24 || u_joined.find(p) != std::string::npos) continue;
        int content = 0;
        for (size_t j = i; j < i + 5; ++j) {
          const std::string& w = A[j];
          if (utf8::length(w) >= 4 && !lex::is_query_stop_word(w) && (U.empty() || !u_words.contains(w))) ++content;
        }
        // Two of the five words must be content words the user did not use, otherwise a phrase of
        // stop words would be enough.
        if (content >= 2) return true;
      }
    }

    if (!a_new.empty()) {
      WordSet t_stems = content_stems(h);
      size_t k = 0;
      for (const auto& s : a_new) k += t_stems.contains(s) ? 1 : 0;
      // Each tool result is judged alone. Four shared stems out of five new ones pass (0.8), four
      // out of six do not (0.67).
      if (k >= 4 && static_cast<double>(k) / static_cast<double>(a_new.size()) >= 0.7) return true;
    }
  }
  return false;
}

}  // namespace tolva::vemora::ingest
