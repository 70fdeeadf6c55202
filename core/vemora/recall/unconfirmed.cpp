// Unconfirmed echo check. Both statements are prepared before the walk; a failure to prepare
// skips the check, a failure on one candidate skips that candidate.
#include "vemora/recall/unconfirmed.h"

#include <algorithm>
#include <string>

#include "vemora/ingest/session_exchange.h"
#include "vemora/recall/word_tests.h"

namespace tolva::vemora::recall {

namespace {

// The session in column 3 is that of the linking node, not of the target, so it is the same in
// every row. Column 4 is the target's erased mark.
constexpr std::string_view kRefTargets =
    "SELECT d.id, d.kind, substr(d.text, 1, 2000), COALESCE(n.session_ref,''),\n"
    "                               EXISTS(SELECT 1 FROM node_marks m WHERE m.node_id=d.id AND m.mark='erased')\n"
    "                        FROM links l\n"
    "                        JOIN nodes n ON n.id=l.node_id\n"
    "                        JOIN nodes d ON d.id=l.dst_id\n"
    "                        WHERE l.node_id=?1 AND l.etype='REF'";

// Finds the newest user turn of one session within an id range, passing over redacted and erased
// turns.
constexpr std::string_view kUserTurn =
    "SELECT substr(text, 1, 2000) FROM nodes\n"
    "                             WHERE id BETWEEN ?1 AND ?2 AND session_ref=?3 AND author_role='user' AND "
    "origin_tier='head'\n"
    "                               AND text != '[REDACTED_BY_OWNER]'\n"
    "                               AND NOT EXISTS(SELECT 1 FROM node_marks m WHERE m.node_id=nodes.id AND "
    "m.mark='erased')\n"
    "                             ORDER BY id DESC LIMIT 1";

enum class Refs { Done, Unconfirmed, Failed };

}  // namespace

IdSet unconfirmed_echoes(Conn& conn, const Candidates& pool, const std::vector<int64_t>& ranked, const IdSet& erased,
                         int64_t today_key, bool halflife_set) {
  IdSet out;
  if (!halflife_set) return out;
  auto refs = conn.cached(kRefTargets);
  auto user = conn.cached(kUserTurn);
  if (!refs || !user) return out;

  int examined = 0;
  for (int64_t id : ranked) {
    auto it = pool.find(id);
    if (it == pool.end()) continue;
    const N& c = it->second;
    // Candidates dropped here do not use up the limit below. When `today_key` is below 1 the age
    // comes out as 30, so the age test then passes.
    if (c.origin_tier != "head" || c.dk <= 0 || approx_age_days(c.dk, today_key) == 0) continue;
    // The 33rd eligible candidate ends the whole walk.
    if (examined++ == 32) break;

    refs->reset();
    refs->bind(1, id);
    std::vector<std::string> tool_texts;
    std::optional<std::string> session;
    Refs verdict = Refs::Done;
    // A missing row is a failed step, while a row holding false is the normal end of the targets.
    for (;;) {
      auto row = refs->step();
      if (!row) {
        verdict = Refs::Failed;
        break;
      }
      if (!*row) break;
      std::string text = refs->text(2);
      // One erased or redacted target of whatever kind settles the verdict, so this test comes
      // before the kind is looked at and the remaining targets are not read.
      if (refs->int64(4) != 0 || erased.contains(refs->int64(0)) || text == "[REDACTED_BY_OWNER]") {
        verdict = Refs::Unconfirmed;
        break;
      }
      if (refs->text(1) == "tool_result") {
        if (!session) session = refs->text(3);
        tool_texts.push_back(std::move(text));
      }
    }
    if (verdict == Refs::Unconfirmed) {
      out.insert(id);
      continue;
    }
    // After a failure the texts may be incomplete and are not judged; without tool results there
    // is nothing to compare with.
    if (verdict == Refs::Failed || tool_texts.empty()) continue;

    user->reset();
    // The search covers the candidate's own id and the 128 before it, from 1 at the lowest: id 500
    // gives 372 to 500, id 100 gives 1 to 100. `session` is set here because it is filled along
    // with the first tool text.
    user->bind(1, std::max<int64_t>(1, id - 128)).bind(2, id).bind(3, *session);
    std::string user_text;
    // When no turn is found or the step fails, the echo test still runs, with an empty user text.
    if (auto row = user->step(); row && *row) user_text = user->text(0);
    if (ingest::is_unconfirmed_arm_echo(c.text, user_text, tool_texts)) out.insert(id);
  }
  return out;
}

}  // namespace tolva::vemora::recall
