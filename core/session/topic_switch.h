// Moving a session to another topic tab: the tab being left is parked in the session (history,
// summaries, recent node ids) and the target's state comes back from where it was parked, or the
// first time from the tab's stored turns within a character budget. Works on a session its
// caller holds exclusively, on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/result.h"
#include "session/session.h"
#include "topics/topics.h"

namespace tolva::session {

// Characters of stored turns a tab entered for the first time brings back into the history.
inline constexpr size_t kRestoredHistoryChars = 1500;

// The newest pairs within the budget, oldest first: the newest pair always, then older ones while
// each fits what is left; the first that does not fit ends the walk.
History newest_pairs_within(const History& pairs, size_t budget);

// The session's tabs with `topic_no` marked active. "номер темы должен быть >= 1" for a number
// below 1, "тема #{t} не найдена или закрыта" for a tab that is missing or closed (session
// unchanged), or the topic tables' error text.
Result<std::vector<topics::TopicTab>> switch_topic(Session& session, int64_t topic_no);

}  // namespace tolva::session
