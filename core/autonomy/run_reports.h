// What surrounds an autonomous run: the prompt of a morning digest, built from facts about a
// folder and the mailbox; the delivery of a result to the owner's Telegram chats; and the entry of
// the run in the persona's shell action journal, so that what the assistant did on its own can be
// traced. Each call reads and writes afresh and keeps nothing; safe from any thread, blocking
// while it scans a folder, talks to the mail server or sends to Telegram.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/event_id.h"

namespace tolva::autonomy {

namespace fs = std::filesystem;

inline constexpr std::string_view kDigestWithFacts =
    "Подготовь краткую утреннюю сводку для владельца (1–3 деловых предложения, без выдумок) по этим фактам:";
inline constexpr std::string_view kDigestWithoutFacts =
    "Подготовь краткую деловую утреннюю сводку (1–3 предложения) по состоянию дел на сегодня.";

// The digest prompt over the folder (the given one, else ~/Downloads when it exists) and, when
// `include_mail` is set and the account is ready, the newest five messages. A fact that cannot be
// gathered says so in its line, or is left out when mail is not set up. Never fails. A stop
// request (the program's quit) ends the mail dialogue at once; the mail fact then says so.
std::string build_morning_digest_prompt(const fs::path& root, const fs::path& dir, std::string_view persona,
                                        const std::optional<std::string>& folder_path, bool include_mail,
                                        std::stop_token stop);

// "⏰ [24/7] {title}", a blank line and the summary without control tags.
std::string telegram_result_message(std::string_view title, std::string_view summary);

// The result message to every allowed chat of the persona's bot, in list order (a failed send is
// skipped); true when at least one chat got it. Telegram off, no chat or no token: false. `stop`
// (the program's quit) ends a send the Bot API holds, and the chats after it get none.
bool deliver_result_to_owner_telegram(const fs::path& root, const fs::path& dir, std::string_view persona,
                                      std::string_view title, std::string_view summary, std::stop_token stop = {});

// An intent and its outcome in dir/shell_actions.sqlite under the dialog "autonomy"; nothing is
// recorded when the journal cannot be opened or the intent written. The event id is "auto-" and
// 12 digits of unique_event_hex, so ids stay distinct even when `random` fails.
void record_autonomy_journal(const fs::path& dir, std::string_view action, std::string_view target_id, bool success,
                             std::string_view summary, const Clock& clock = system_clock(),
                             const RandomHexSource& random = {});

}  // namespace tolva::autonomy
