#include "session/pending_ingest.h"

#include "topics/topics.h"

namespace tolva::session {

namespace {

// Files the stored nodes under the turn's tab; the ids join the session's recent ones only while
// the session is still on that tab. Filing is best effort: the memory itself is already stored.
void file_under_tab(Session& session, const PendingIngest& pending, const std::vector<std::string>& refs) {
  auto ids = topics::record_ingested_turns(session.root, pending.session_ref, pending.topic_no, refs,
                                           pending.question, session.clock(), pending.shown_turn);
  if (!ids || pending.topic_no != session.topic_no) return;
  auto& recent = session.recent_node_ids;
  recent.insert(recent.end(), ids->begin(), ids->end());
  if (recent.size() > kRecentNodeIds) recent.erase(recent.begin(), recent.end() - kRecentNodeIds);
}

}  // namespace

Result<size_t> commit_pending_ingest(Session& session, PendingIngest pending) {
  if (pending.turns.empty()) {
    session.turn_taint.reset();
    return size_t{0};
  }
  std::vector<std::string> refs;
  std::vector<std::string> texts;
  for (const vemora::RawTurn& turn : pending.turns) {
    refs.push_back(turn.source_ref);
    texts.push_back(turn.text);
  }

  // Taint is marked before the nodes exist: a marked reference that never gets stored is
  // harmless, a stored node that missed its mark is not. The tracker belongs to this commit.
  const bool tainted = !session.turn_taint.is_clean();
  session.turn_taint.reset();
  if (tainted) {
    if (auto s = harness::record_tainted_memory_refs(session.root, refs, texts); !s) {
      (void)session.append_journal("error", "учёт заражённой памяти отказал: " + s.error() +
                                                " — ход не записан в память, на вопрос: " + pending.question);
      return fail(s.error());
    }
  }

  auto stored = session.engine().ingest_batch("session", pending.turns);
  if (!stored) {
    (void)session.append_journal("error", "ingest отказал: " + stored.error() + " — на вопрос: " + pending.question);
    return fail("ingest: " + stored.error());
  }
  const size_t n = *stored;

  file_under_tab(session, pending, refs);

  if (n < 2) {
    auto s = session.append_journal("error", "ingest записал " + std::to_string(n) + " из 2 узлов — память хода неполна");
    if (!s) return fail(s.error());
  }
  return n;
}

}  // namespace tolva::session
