// Topic tabs of a conversation, filed over the persona's memory database: the three topic tables
// inside memory.db (node_topics, topic_segments, tolva_topic_tabs), the tab operations for the
// session and the window, the filing of finished turns into segments, a tab's history and the
// recall-hit filter. The module keeps no state: every operation opens its own connection, works
// and closes it, so any thread may call any operation; SQLite's locking (5-second busy timeout)
// orders overlapping calls. Read-then-write steps run in BEGIN IMMEDIATE transactions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "common/result.h"
#include "common/sqlite.h"
#include "vemo_api/memory_engine.h"

namespace tolva::topics {

namespace fs = std::filesystem;

inline constexpr std::string_view kDefaultSessionRef = "tolva-main";
inline constexpr std::string_view kMainTitle = "Основная";
inline constexpr std::string_view kNewTopicTitle = "Новая тема";

// One tab as the window shows it.
struct TopicTab {
  std::string session_ref;
  int64_t topic_no = 0;
  std::string gkey;  // "{session_ref}#{topic_no}"
  std::string title;
  uint64_t turn_count = 0;  // node_topics rows of the tab / 2
  std::string updated_at;
  bool active = false;

  bool operator==(const TopicTab&) const = default;
};

// {"session_ref","topic_no","gkey","title","turn_count","updated_at","active"} in that order.
nlohmann::ordered_json to_json(const TopicTab& tab);
nlohmann::ordered_json to_json(const std::vector<TopicTab>& tabs);

// The reference trimmed; "tolva-main" when nothing is left.
std::string normalize_session_ref(std::string_view session_ref);

// memory.db inside the folder, read-write, created (mode 0600) when missing and the folder has no
// memory.db.vault, busy timeout 5 s. Refused while the memory is sealed (memory.db missing,
// memory.db.vault there), also when a seal takes memory.db away during the open.
Result<sql::Db> open_db(const fs::path& memory_dir);
// Creates the three tables and their indexes when missing and makes sure the session has an open
// tab (seeding or reopening tab 1 "Основная").
Status ensure_topic_tables(sql::Db& db, std::string_view session_ref, const Clock& clock = system_clock());
// Whether the conversation keeps any turn under a tab, filed or unfiled, on the connection.
Result<bool> keeps_turns(sql::Db& db, std::string_view session_ref);
// open_db, then ensure_topic_tables: the common start of every operation on a memory folder.
Result<sql::Db> open_ready(const fs::path& memory_dir, std::string_view session_ref, const Clock& clock);

// Open tabs of the session by number; `active` marks the tab numbered active_topic.
Result<std::vector<TopicTab>> list_topics(const fs::path& memory_dir, std::string_view session_ref,
                                          int64_t active_topic, const Clock& clock = system_clock());
// A new tab numbered after every tab the session ever had; "Новая тема" without a usable title.
Result<TopicTab> create_topic(const fs::path& memory_dir, std::string_view session_ref,
                              const std::optional<std::string>& title, const Clock& clock = system_clock());
// New title of an open tab; returns the tab marked active.
Result<TopicTab> rename_topic(const fs::path& memory_dir, std::string_view session_ref, int64_t topic_no,
                              std::string_view title, const Clock& clock = system_clock());
// Whether an open tab with this number exists.
Result<bool> topic_exists(const fs::path& memory_dir, std::string_view session_ref, int64_t topic_no,
                          const Clock& clock = system_clock());
// Closes a tab (never tab 1); closing a closed tab succeeds.
Status archive_topic(const fs::path& memory_dir, std::string_view session_ref, int64_t topic_no,
                     const Clock& clock = system_clock());
// Words joined by single blanks, cut to 48 characters; the fallback when no word is left.
std::string clean_tab_title(std::string_view title, std::string_view fallback);

// ---- Filing finished turns ----

// Files the newest "session" node of each source reference under the tab, extends or starts the
// session's tail segment and refreshes the tab (an untitled tab takes a title from the question).
// When every reference is found, the unfiled turn `replaces` (the same turn as shown) is removed
// in the same transaction, so the tab shows the turn once, from either place.
// Returns the ids of the nodes found, in the order of the references.
Result<std::vector<int64_t>> record_ingested_turns(const fs::path& memory_dir, std::string_view session_ref,
                                                   int64_t topic_no, const std::vector<std::string>& source_refs,
                                                   std::string_view question, const Clock& clock = system_clock(),
                                                   std::optional<int64_t> replaces = std::nullopt);

// Turns of a conversation that nothing keeps under a tab yet (older than its tabs, or all
// answered from memory alone), (question, answer) oldest first: the tab keeps them as unfiled
// turns before anything else. Does nothing once the conversation keeps any turn, so it runs once.
Status adopt_older_turns(const fs::path& memory_dir, std::string_view session_ref, int64_t topic_no,
                         const std::vector<std::pair<std::string, std::string>>& turns,
                         const Clock& clock = system_clock());

// Keeps a turn shown in the tab that has no filed nodes (yet), placed after the conversation's
// filed turns so far; its history shows it there until record_ingested_turns replaces it.
// Returns the row's id.
Result<int64_t> record_unfiled_turn(const fs::path& memory_dir, std::string_view session_ref, int64_t topic_no,
                                    std::string_view question, std::string_view answer,
                                    const Clock& clock = system_clock());

// The text without a leading "[Оболочка Tolva…]\n" block and then a "[Режим: …]\n" line.
std::string_view strip_shell_contract_prefix(std::string_view text);
// Up to four distinct lower-cased key terms of the first text, then the second, joined by ", ".
std::string top_terms(std::string_view first, std::string_view second);
// The first five words of the question, cut to 36 characters with "…" when longer.
std::string auto_title_from_question(std::string_view question);

// ---- Reading ----

// (question, answer) pairs of the tab, oldest first, filed and unfiled turns in the order they
// were shown; an unanswered last question is left out.
Result<std::vector<std::pair<std::string, std::string>>> load_topic_history(
    const fs::path& memory_dir, std::string_view session_ref, int64_t topic_no, const Clock& clock = system_clock());

// True when any turn of the conversation is kept under a tab, filed or unfiled (archived tabs
// included).
Result<bool> has_filed_turns(const fs::path& memory_dir, std::string_view session_ref,
                             const Clock& clock = system_clock());

// The hits whose nodes are filed under the tab (unfiled nodes count as tab 1), in order, at most
// `limit`. Never fails: an unopenable database gives the first `limit` hits unfiltered.
std::vector<vemora::Hit> filter_hits_for_topic(const fs::path& memory_dir, std::string_view session_ref,
                                               int64_t topic_no, std::vector<vemora::Hit> hits, size_t limit,
                                               const Clock& clock = system_clock());

}  // namespace tolva::topics
