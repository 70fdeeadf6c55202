// The history the page shows for a topic tab: the tab's stored question and answer pairs, and
// for the main tab of a conversation older than tabs, or of a memory sealed away, the turns of
// the persona's journal.
// Never fails: unreadable sources give a shorter or empty history. Reads files only; safe from
// any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "journal/journal.h"

namespace tolva::shell {

namespace fs = std::filesystem;

struct HistoryMsg {
  std::string role;  // "me" for the user, "sys" for the assistant
  std::string text;
  bool operator==(const HistoryMsg&) const = default;
};

nlohmann::ordered_json to_json(const std::vector<HistoryMsg>& history);

// The messages of the journal's "turn" entries, in file order, in either form that
// session::read_turn_entry reads.
std::vector<HistoryMsg> history_from_journal(const std::vector<journal::JournalEntry>& entries);

// The tab's pairs; when it has none (or they cannot be read), the journal's turns for tab 1 and
// nothing for any other tab.
std::vector<HistoryMsg> load_history_for_topic_or_journal(const fs::path& persona_dir, std::string_view session_ref,
                                                          int64_t topic_no);

}  // namespace tolva::shell
