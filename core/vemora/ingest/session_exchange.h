// The exchange around the assistant within a conversation session: the user's last head-tier
// request and the tool results that followed it. Batch ingest links an assistant answer to those
// tool results and uses the echo test to tell an answer that merely repeats a tool's output (which
// the user never said) from a real commitment. The echo test is pure and safe from any thread; the
// exchange state lives for one ingest batch on the caller's connection and thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vemora/db/conn.h"

namespace tolva::vemora::ingest {

inline constexpr size_t kExchangeToolResults = 8;

struct SessionExchState {
  std::string last_user;
  std::vector<std::pair<int64_t, std::string>> tool_results;  // oldest first, at most 8

  // A user head turn opens a new exchange.
  void on_user(std::string text);
  // A tool result joins it, pushing out the oldest beyond eight.
  void on_tool_result(int64_t id, std::string text);
  std::vector<std::string> tool_texts() const;
};

// The role a turn plays in its session's exchange.
enum class SessionRole { None, UserHead, AssistantHead, ToolResult };

// None for a turn without a session that is non-blank after trimming.
SessionRole session_role(const std::optional<std::string>& session_ref, const std::optional<std::string>& author_role,
                         std::string_view origin_tier, std::string_view kind);

// The exchange as stored: the newest 40 live nodes of the session, read back to the user's last
// head turn. An unreadable session gives the empty state.
SessionExchState load_session_exchange(Conn& conn, std::string_view session);

// Words of a lower-cased text: runs of letters, digits, "_" and "-", with "_" and "-" trimmed.
std::vector<std::string> norm_tokens(std::string_view text);
// The first 2000 characters.
std::string_view head_chars(std::string_view text);
// True when the answer repeats a tool result (a long word, a five-word phrase or most of its new
// stems) that the user did not write.
bool is_unconfirmed_arm_echo(std::string_view answer, std::string_view user, const std::vector<std::string>& tool_texts);

}  // namespace tolva::vemora::ingest
