// Building a tab's history from the topic store or the journal.
#include "app/topic_history.h"

#include "app/key_scope.h"
#include "common/unicode.h"
#include "session/summon.h"
#include "session/turn_entry.h"
#include "topics/topics.h"

namespace tolva::shell {

namespace {

std::string question_text(std::string_view stored) {
  return std::string(uni::trim(topics::strip_shell_contract_prefix(stored)));
}

void add(std::vector<HistoryMsg>& history, std::string_view role, std::string text) {
  if (!text.empty()) history.push_back(HistoryMsg{std::string(role), std::move(text)});
}

}  // namespace

nlohmann::ordered_json to_json(const std::vector<HistoryMsg>& history) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const HistoryMsg& msg : history) {
    nlohmann::ordered_json item;
    item["role"] = msg.role;
    item["text"] = msg.text;
    out.push_back(std::move(item));
  }
  return out;
}

std::vector<HistoryMsg> history_from_journal(const std::vector<journal::JournalEntry>& entries) {
  std::vector<HistoryMsg> history;
  for (const journal::JournalEntry& entry : entries) {
    if (entry.kind != "turn") continue;
    const std::optional<session::TurnEntry> turn = session::read_turn_entry(entry.text);
    if (!turn) continue;
    add(history, "me", question_text(turn->question));
    add(history, "sys", std::string(uni::trim(turn->answer)));
  }
  return history;
}

std::vector<HistoryMsg> load_history_for_topic_or_journal(const fs::path& persona_dir, std::string_view session_ref,
                                                          int64_t topic_no) {
  std::vector<HistoryMsg> history;
  if (auto pairs = topics::load_topic_history(persona_dir, session_ref, topic_no); pairs && !pairs->empty()) {
    for (const auto& [question, answer] : *pairs) {
      add(history, "me", question_text(question));
      if (!uni::trim(answer).empty()) add(history, "sys", answer);
    }
    return history;
  }
  if (topic_no > 1) return history;
  // The journal holds every tab's turns: it stands in for the main tab only in a conversation
  // older than tabs, where no turn is filed under one yet, and while the memory cannot be read
  // (sealed with no session open), where the tabs' turns are out of reach.
  if (auto filed = topics::has_filed_turns(persona_dir, session_ref); filed && *filed) return history;

  const auto root = data_root_of(persona_dir);
  if (!root) return history;
  const std::string id = persona_root_and_id(persona_dir).id;
  auto entries = journal::read_entries(*root / "journal" / (id + ".journal.yaml"));
  if (!entries) return history;
  return history_from_journal(session::entries_since_summoning(std::move(*entries)));
}

}  // namespace tolva::shell
