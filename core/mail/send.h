// Sending a draft the owner approved: the one SMTP dialogue (implicit TLS, or plain only on
// loopback), the draft marked sent once the server accepted the message, and the action
// journalled in the persona's "actions.db". A call is itself the owner's approval; the draft is
// claimed for the whole dialogue, so two calls for one draft send one message. Blocking; safe
// from any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/clock.h"
#include "common/result.h"
#include "mail/drafts.h"
#include "mail/transport.h"

namespace tolva::mail {

namespace fs = std::filesystem;

inline constexpr std::string_view kSentOutcome = "письмо отправлено после явного подтверждения владельца";

// What callers change: the connection settings (the program's quit token; in tests a trust file)
// and the clock of the Date header, the Message-ID and `sent_at`.
struct SendSettings {
  TransportSettings transport;
  const Clock* clock = nullptr;  // none: the system clock
};

// The updated draft (sent, with `sent_at`), or the first failure's text: the draft's and the
// claim's, the account's, the transport's and the SMTP dialogue's. Every failure before the
// server's acceptance leaves the draft pending and journals nothing; when the quit (the
// transport's stop) cuts the wait for the answer to the whole message, the outcome is unknown
// and later sends of the draft are refused, as after a sender killed there.
Result<MailDraft> send_approved_draft(const fs::path& data_root, const fs::path& persona_dir,
                                      std::string_view persona_id, std::string_view draft_id,
                                      const SendSettings& settings = {});

}  // namespace tolva::mail
