// The topic commands of the page: list, create, rename, switch and close tabs, and the history
// of the active tab. Listing, renaming and the history only peek at the session's reference and
// active tab (peek_tab); creating, switching and closing refuse at once while a reply is
// produced, then hold the session hand-out (turn_guard.h) for their work and always put the
// session back before they answer. Handlers run on the command thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/dispatcher.h"
#include "app/shell_state.h"
#include "common/result.h"

namespace tolva::shell {

inline constexpr std::string_view kReplyBeforeTopicSwitch = "дождитесь завершения текущего ответа перед сменой темы";
inline constexpr std::string_view kReplyBeforeTopicClose = "дождитесь завершения текущего ответа перед закрытием темы";
inline constexpr std::string_view kNoSession = "ядро не инициализировано";

Result<nlohmann::ordered_json> list_topic_tabs(const ShellState& state);
Result<nlohmann::ordered_json> rename_topic_tab(const ShellState& state, int64_t topic_no, std::string_view title);
nlohmann::ordered_json active_topic_history(const ShellState& state);
// The three taking commands answer {activeTopicNo, history, topics}.
Result<nlohmann::json> create_topic_tab(ShellState& state, const std::optional<std::string>& title);
Result<nlohmann::json> switch_topic_tab(ShellState& state, int64_t topic_no);
Result<nlohmann::json> archive_topic_tab(ShellState& state, int64_t topic_no);

// Binds tolva_list_topics, tolva_create_topic, tolva_rename_topic, tolva_switch_topic,
// tolva_archive_topic and tolva_history.
void bind_topic_commands(CommandTable& table);

}  // namespace tolva::shell
