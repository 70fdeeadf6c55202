// A scripted IMAP dialogue for FakeMailServer: a greeting, then each tagged command answered
// from a table keyed by its verb ("LOGIN", "SELECT", "UID SEARCH", "UID FETCH", …), "OK" for
// the rest. An answer is the completion text ("NO denied"), or whole response lines with
// "{tag}" where the command's tag goes.
#pragma once

#include <map>
#include <string>

#include "support/fake_mail_server.h"

namespace tolva::testing {

FakeMailServer::Dialogue imap_dialogue(std::map<std::string, std::string> answers);

// "{n}\r\n" and the data: an IMAP literal.
std::string literal(const std::string& data);

}  // namespace tolva::testing
