// Promise recall. Promises may share no word with the question, so they are read through their
// mark rather than found by the text lanes.
#include "vemora/recall/promise.h"

#include <array>
#include <vector>

#include "common/unicode.h"
#include "vemora/lexicon/tokens.h"
#include "vemora/recall/candidate.h"
#include "vemora/recall/pool.h"
#include "vemora/recall/text_rules.h"
#include "vemora/recall/word_tests.h"

namespace tolva::vemora::recall {

namespace {

constexpr std::array<std::string_view, 5> kTriggerWords = {"обещал", "напомни", "должен", "договорились", "обещала"};

// The marks index leads SQLite to sort the few promises itself rather than walk every node by
// time; the id keeps promises of the same second newest first, as that walk gave them.
constexpr std::string_view kNewestPromises =
    "SELECT n.id, n.text, COALESCE(n.peer,'') FROM nodes n JOIN node_marks m ON m.node_id=n.id AND m.mark='promise'\n"
    "                        WHERE n.origin_tier='head'\n"
    "                        AND n.id NOT IN (SELECT node_id FROM node_marks WHERE mark IN('done','erased','superseded'))\n"
    "                        ORDER BY n.at_utc DESC, n.id DESC LIMIT 50";
constexpr std::string_view kAllPromises =
    "SELECT n.id, n.text, COALESCE(n.peer,'') FROM nodes n JOIN node_marks m ON m.node_id=n.id AND m.mark='promise'\n"
    "                        WHERE n.origin_tier='head'\n"
    "                        AND n.id NOT IN (SELECT node_id FROM node_marks WHERE mark IN('done','erased','superseded'))\n"
    "                        ORDER BY n.at_utc DESC, n.id DESC";

constexpr size_t kMaxPromises = 4;
constexpr unsigned kPromiseSeriesQuota = 2;

// The ids of the newest open promises that pass the topic filter and the person test.
std::vector<int64_t> open_promise_ids(Conn& conn, const std::optional<std::string>& person, const IdSet* topic_filter) {
  std::vector<int64_t> kept;
  auto stmt = conn.cached(person || topic_filter ? kAllPromises : kNewestPromises);
  if (!stmt) return kept;
  while (kept.size() < kMaxPromises) {
    auto row = stmt->step();
    // A failing step ends the read: stepping again would restart the statement from its first row.
    if (!row || !*row) break;
    if (stmt->is_null(0)) continue;  // a row without an id cannot be read
    int64_t id = stmt->int64(0);
    if (topic_filter && topic_filter->contains(id)) continue;
    if (person && !promise_name_matches(stmt->text(1), stmt->text(2), *person)) continue;
    kept.push_back(id);
  }
  return kept;
}

}  // namespace

bool asks_about_promises(std::string_view question) {
  std::string lower = uni::to_lower(question);
  for (auto word : kTriggerWords) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::string> promised_person_stem(std::string_view question) {
  auto caps = lex::caps_tokens(question);
  if (caps.empty()) return std::nullopt;
  return stem_by_script(uni::to_lower(caps.front()));
}

void promise_stage(Conn& conn, std::string_view question, const RecallOptions& options, const RecallViews& views,
                   Admission& admission) {
  if (!asks_about_promises(question)) return;
  auto person = promised_person_stem(question);
  auto ids = open_promise_ids(conn, person, views.topic_filter());
  if (ids.empty()) return;
  Candidates loaded = load(conn, ids);
  std::erase_if(loaded, [&](const auto& item) { return !before_as_of(item.second.at_utc, options.as_of_text); });
  for (int64_t id : ids) {
    if (admission.output().size() >= options.k + 2) break;
    auto it = loaded.find(id);
    if (it == loaded.end() || admission.seen().contains(id)) continue;
    admission.admit_candidate(it->second, "promise", kPromiseSeriesQuota);
  }
}

}  // namespace tolva::vemora::recall
