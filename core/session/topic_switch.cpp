/*
 * Moves a session between topic tabs by swapping its history, summaries and recent node ids with
 * those kept in topic_contexts. The target's state is obtained first, then the current state is
 * parked, and topic_no changes last. A tab with nothing parked starts from its stored turns, cut
 * to a character budget, with empty summaries and node ids.
 */
#include "session/topic_switch.h"

#include <algorithm>
#include <utility>

#include "common/unicode.h"

namespace tolva::session {

History newest_pairs_within(const History& pairs, size_t budget) {
  History taken;
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
    size_t chars = utf8::length(it->first) + utf8::length(it->second);
    // The check on taken lets the newest pair in even when it alone exceeds the budget.
    if (!taken.empty() && chars > budget) break;
    taken.push_back(*it);
    // The unsigned budget stops at zero instead of wrapping: with 1500 left, a 2000-character
    // newest pair leaves 0, so an older pair with any text ends the walk.
    budget -= std::min(chars, budget);
  }
  std::reverse(taken.begin(), taken.end());
  return taken;
}

Result<std::vector<topics::TopicTab>> switch_topic(Session& session, int64_t topic_no) {
  if (topic_no <= 0) return fail("номер темы должен быть >= 1");
  TOLVA_TRY_ASSIGN(auto exists, topics::topic_exists(session.root, session.session_ref, topic_no, session.clock()));
  if (!exists) return fail("тема #" + std::to_string(topic_no) + " не найдена или закрыта");

  // Choosing the current tab must skip the swap, since its live state is not in topic_contexts and
  // a reload would replace it with the shortened stored turns.
  if (topic_no != session.topic_no) {
    TopicContext restored;
    if (auto saved = session.topic_contexts.find(topic_no); saved != session.topic_contexts.end()) {
      restored = std::move(saved->second);
      session.topic_contexts.erase(saved);
    } else {
      // Read before anything is parked: when the tab's turns cannot be read, the session stays
      // on its tab with its own state, rather than on that tab with empty lists.
      TOLVA_TRY_ASSIGN(auto stored,
                       topics::load_topic_history(session.root, session.session_ref, topic_no, session.clock()));
      restored.history = newest_pairs_within(stored, kRestoredHistoryChars);
    }
    // topic_no still names the tab being left here, so its state is parked under the right key.
    session.topic_contexts[session.topic_no] =
        TopicContext{std::exchange(session.history, std::move(restored.history)),
                     std::exchange(session.summaries, std::move(restored.summaries)),
                     std::exchange(session.recent_node_ids, std::move(restored.recent_node_ids))};
    session.topic_no = topic_no;
  }
  return topics::list_topics(session.root, session.session_ref, session.topic_no, session.clock());
}

}  // namespace tolva::session
