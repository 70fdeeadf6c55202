// The scripted IMAP dialogue.
#include "support/fake_imap.h"

namespace tolva::testing {

std::string literal(const std::string& data) { return "{" + std::to_string(data.size()) + "}\r\n" + data; }

// The table is copied into the dialogue, so each connection reads the same answers and nothing
// carries over between commands.
FakeMailServer::Dialogue imap_dialogue(std::map<std::string, std::string> answers) {
  return [answers](MailPeer& peer) {
    peer.send("* OK [CAPABILITY IMAP4rev1] fake ready\r\n");
    while (auto line = peer.line()) {
      const size_t space = line->find(' ');
      const std::string tag = line->substr(0, space);
      const std::string command = space == std::string::npos ? "" : line->substr(space + 1);
      std::string verb = command.substr(0, command.find(' '));
      // The search starts at 4, past the space after "UID", so "UID FETCH 7 BODY[]" gives the key
      // "UID FETCH".
      if (verb == "UID") verb = command.substr(0, command.find(' ', 4));
      auto it = answers.find(verb);
      const std::string answer = it == answers.end() ? "OK done" : it->second;
      std::string text = answer;
      for (size_t at; (at = text.find("{tag}")) != std::string::npos;) text.replace(at, 5, tag);
      // Looks in the table's answer, since the marker is already replaced in text: "NO denied" for
      // tag a1 becomes "a1 NO denied" and CR LF.
      if (answer.find("{tag}") == std::string::npos) text = tag + " " + answer + "\r\n";
      peer.send(text);
    }
  };
}

}  // namespace tolva::testing
