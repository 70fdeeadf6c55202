#include "session/turn.h"

#include "common/time_format.h"
#include "common/unicode.h"
#include "journal/journal.h"
#include "session/history_compression.h"
#include "session/summon.h"
#include "session/turn_entry.h"
#include "session/turn_prompt.h"
#include "topics/topics.h"
#include "vault/git_tree.h"

namespace tolva::session {

namespace {

// The hits of the current tab that reach the prompt: turns stored by sessions only, filed on
// the tab, at most kPromptHits, best first.
std::vector<vemora::Hit> recall_for_prompt(Session& session, std::string_view question, const std::string& now) {
  vemora::RecallQuery query;
  query.text = std::string(question);
  query.ids = session.recent_node_ids;
  query.now = now;
  query.limit = kRecallLimit;
  query.skip_kernel = false;
  std::vector<vemora::Hit> hits = session.memory().recall(query).hits;
  std::erase_if(hits, [](const vemora::Hit& hit) { return hit.source_kind != "session"; });
  return topics::filter_hits_for_topic(session.root, session.session_ref, session.topic_no, std::move(hits),
                                       kPromptHits, session.clock());
}

void note_recalled_taint(Session& session, const std::vector<vemora::Hit>& hits) {
  std::vector<std::string> refs;
  std::vector<std::string> texts;
  for (const vemora::Hit& hit : hits) {
    refs.push_back(hit.source_ref);
    texts.push_back(hit.text);
  }
  if (harness::check_recalled_taint(session.root, refs, texts)) {
    session.turn_taint.add(harness::TaintOrigin::tainted_memory_recall);
  }
}

vemora::RawTurn memory_record(const Session& session, std::string source_ref, std::string kind, std::string text,
                              std::string author_role, const std::string& at) {
  vemora::RawTurn record;
  record.source_ref = std::move(source_ref);
  record.channel = "core";
  record.kind = std::move(kind);
  record.author_role = std::move(author_role);
  record.session_ref = session.session_ref;
  record.at = at;
  record.text = std::move(text);
  return record;
}

// A conversation that no tab keeps a turn of is so far only in the journal (older than the tabs,
// or answered from memory alone, which nothing stored): the main tab adopts those turns before
// this one is kept, so the window goes on showing them. Best effort, like the tab filing.
void adopt_journalled_turns(const Session& session) {
  auto kept = topics::has_filed_turns(session.root, session.session_ref, session.clock());
  if (!kept || *kept) return;
  auto path = session.journal_path();
  if (!path) return;
  auto entries = journal::read_entries(*path);
  if (!entries) return;
  std::vector<std::pair<std::string, std::string>> turns;
  for (const journal::JournalEntry& entry : entries_since_summoning(std::move(*entries))) {
    if (entry.kind != "turn") continue;
    if (auto told = read_turn_entry(entry.text)) {
      turns.emplace_back(std::string(users_own_words(told->question)), std::move(told->answer));
    }
  }
  (void)topics::adopt_older_turns(session.root, session.session_ref, 1, turns, session.clock());
}

// Journals a refused turn and gives the text it fails with: its own, or the journal's when the
// entry cannot be written.
std::string journal_refusal(const Session& session, const std::string& entry, std::string error) {
  if (auto s = session.append_journal("error", entry); !s) return s.error();
  return error;
}

}  // namespace

Result<TurnOutcome> turn_generate_stream(Session& session, const providers::ModelProvider& provider,
                                         std::string_view question, const providers::DeltaCallback& on_delta) {
  if (uni::trim(question).empty()) return fail("пустой вопрос — ход не состоялся, в память и журнал не пишется");
  if (vault::inside_git_repo(session.root)) {
    return fail(
        "каталог личности внутри репозитория — образец только читается и проверяется; ходы — на копии вне "
        "репозитория");
  }

  if (history_needs_compression(session.history)) {
    TOLVA_TRY(compress_history(session, provider, kCompressKeepPairs));
  }

  // Memory is searched with, and keeps, the user's own words (as does the history): the contract
  // is the same in every turn, so in a stored question it would crowd the user's words out of
  // every recalled line and match every question.
  const std::string own_words(users_own_words(question));

  const std::string now = utc_stamp(session.clock().now());
  std::vector<vemora::Hit> hits = recall_for_prompt(session, own_words, now);
  note_recalled_taint(session, hits);

  const std::string user_text = build_turn_user_text(hits, session.summaries, session.history, question);
  const std::string q(question);
  auto answer = provider.complete_stream(session.system_prompt, user_text, on_delta);
  if (!answer) {
    return fail(journal_refusal(session, "отказ модели: " + answer.error() + " — на вопрос: " + q, answer.error()));
  }
  if (uni::trim(*answer).empty()) {
    return fail(journal_refusal(session, "модель дала пустой ответ на вопрос: " + q,
                                "модель дала пустой ответ — ход не состоялся, в память не записан"));
  }
  std::string reply = std::move(*answer);
  const std::string at = utc_stamp(session.clock().now());

  TurnOutcome outcome;
  outcome.pending.question = q;
  outcome.pending.session_ref = session.session_ref;
  outcome.pending.topic_no = session.topic_no;
  if (!provider.is_memory_only()) {
    ++session.turn_count;
    const std::string tail = session.session_id + "-" + at + "-" + std::to_string(session.turn_count);
    outcome.pending.turns.push_back(memory_record(session, "session-q-" + tail, "question", own_words, "user", at));
    outcome.pending.turns.push_back(memory_record(session, "session-a-" + tail, "say", reply, "ivra", at));
  }

  const std::string parts =
      prompt_parts_label(session.core_parts, hits.size(), session.summaries.size(), session.history.size());
  adopt_journalled_turns(session);
  TOLVA_TRY(session.append_journal("turn", turn_entry_text(parts, q, reply)));
  // The tab keeps the turn as shown until its nodes are filed: an answer from memory alone is
  // never stored, and a stored turn can still fail or be cut off before its commit. Best effort,
  // as the journal already holds the turn.
  if (auto shown = topics::record_unfiled_turn(session.root, session.session_ref, session.topic_no, own_words, reply,
                                               session.clock())) {
    outcome.pending.shown_turn = *shown;
  }

  // The history keeps the conversation: the contract comes with every question anyway, and one
  // copy a pair would fill the prompt and count as a long talk, compressed at every turn.
  session.history.emplace_back(own_words, reply);
  outcome.turn.reply = std::move(reply);
  outcome.turn.hits = hits.size();
  return outcome;
}

Result<TurnOutcome> turn(Session& session, const providers::ModelProvider& provider, std::string_view question) {
  return turn_generate_stream(session, provider, question, [](std::string_view) {});
}

}  // namespace tolva::session
