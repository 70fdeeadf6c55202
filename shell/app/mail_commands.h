// The window's seven mail commands: the account (show, save), the inbox, and the drafts
// (list, create, discard, send). Each copies the active persona folder under its lock and calls
// one operation of the mail module; the inbox and the send talk to a server and run as pool
// tasks ("mail inbox task failed: ", "mail send task failed: "), the rest on the command thread.
// Sending is the owner's approval of the draft: tolva_mail_send_draft is its only path here.
#pragma once

#include "app/dispatcher.h"

namespace tolva::shell {

inline constexpr uint64_t kInboxDefaultLimit = 10;

void bind_mail_commands(CommandTable& table);

}  // namespace tolva::shell
