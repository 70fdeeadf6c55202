// The inbox listing: the newest messages of INBOX as summaries, newest first, fetched with
// their four header fields only and without marking anything read. Each call runs its own IMAP
// dialogue on its own connection and keeps nothing. Blocking; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "mail/imap.h"
#include "mail/transport.h"

namespace tolva::mail {

namespace fs = std::filesystem;

inline constexpr uint64_t kInboxMaxLimit = 50;

struct MailSummary {
  uint64_t uid = 0;  // 0 when the response carried none
  std::string from;
  std::string subject;
  std::string date;
  std::string message_id;
  bool seen = false;
  uint64_t size_bytes = 0;
};

nlohmann::ordered_json summary_json(const MailSummary& summary);
nlohmann::ordered_json summaries_json(const std::vector<MailSummary>& summaries);

// An inbox dialogue past its SELECT: the connection, and the mailbox's UIDVALIDITY when the
// server named it. A UID names the same message only while the UIDVALIDITY stays the same.
struct OpenInbox {
  MailTransport transport;
  std::optional<uint64_t> uid_validity;
};

// The start of every inbox dialogue: the account loaded, the connection, the greeting, "A1
// LOGIN" and "A2 SELECT INBOX". Errors are those of the account, the transport and IMAP.
Result<OpenInbox> open_inbox(const fs::path& data_root, const fs::path& persona_dir, std::string_view persona_id,
                             const TransportSettings& settings);

// The number of the "* OK [UIDVALIDITY n]" line of a SELECT response; none without one (or for 0).
std::optional<uint64_t> select_uid_validity(const ImapFrame& frame);

// At most `limit` messages (0 acts as 1, above 50 as 50). Errors are those of the account, the
// transport and the IMAP commands, unchanged.
Result<std::vector<MailSummary>> list_inbox(const fs::path& data_root, const fs::path& persona_dir,
                                            std::string_view persona_id, uint64_t limit,
                                            const TransportSettings& settings = {});

// The UIDs of the "* SEARCH" lines in the order received; a line cut at the line limit is read
// together with its continuation.
std::vector<uint64_t> search_uids(const ImapFrame& frame);

// One summary per FETCH line that announces a literal, in response order (not sorted).
std::vector<MailSummary> fetch_summaries(const ImapFrame& frame);

}  // namespace tolva::mail
