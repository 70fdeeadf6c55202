// The scripted SMTP dialogue.
#include "support/fake_smtp.h"

#include <chrono>
#include <thread>

namespace tolva::testing {

namespace {

bool reply(MailPeer& peer, const std::string& text) { return peer.send(text + "\r\n"); }

// Gives the upper-case command name, with the mechanism added for AUTH: "auth plain abc" becomes
// "AUTH PLAIN".
std::string verb_of(const std::string& line) {
  std::string verb = line.substr(0, line.find(' '));
  for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (verb == "AUTH") {
    // The mechanism starts at index 5, after "AUTH ". The size check keeps substr from throwing on
    // a bare "AUTH".
    std::string mechanism = line.size() > 5 ? line.substr(5, line.find(' ', 5) - 5) : "";
    for (char& c : mechanism) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return verb + " " + mechanism;
  }
  return verb;
}

}  // namespace

FakeMailServer::Dialogue smtp_dialogue(SmtpScript script) {
  // The script is copied into the dialogue, but a gate is shared: once opened, it is open for
  // later connections too.
  return [script](MailPeer& peer) {
    if (!reply(peer, script.greeting)) return;
    while (auto line = peer.line()) {
      const std::string verb = verb_of(*line);
      if (verb == "EHLO" || verb == "HELO") {
        reply(peer, script.ehlo);
      } else if (verb == "AUTH PLAIN") {
        reply(peer, script.auth_plain);
      } else if (verb == "AUTH LOGIN") {
        reply(peer, "334 VXNlcm5hbWU6");
        // Both answers are read and dropped; the scripted reply does not depend on them.
        if (!peer.line()) return;
        reply(peer, "334 UGFzc3dvcmQ6");
        if (!peer.line()) return;
        reply(peer, script.auth_login);
      } else if (verb == "MAIL") {
        if (script.on_mail_from) script.on_mail_from();
        if (!script.drip_mail_from) {
          reply(peer, script.mail_from);
          continue;
        }
        // At one byte per 200 ms this sends about 125 bytes in 25 s, with no line end, then drops
        // the connection.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(25);
        while (std::chrono::steady_clock::now() < until && peer.send("2")) {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return;
      } else if (verb == "RCPT") {
        reply(peer, script.rcpt_to);
      } else if (verb == "DATA") {
        reply(peer, script.data);
        // After a refusal the client sends commands, not a message, so reading up to the closing
        // dot would swallow them.
        if (!script.data.starts_with("354")) continue;
        if (!peer.until("\r\n.\r\n")) return;
        if (script.on_message) script.on_message();
        // The result is ignored: if the gate stays shut for ten seconds, the dialogue goes on.
        if (script.hold_acceptance) script.hold_acceptance->wait(std::chrono::seconds(10));
        if (!script.answer_message) return;
        reply(peer, script.accepted);
      } else if (verb == "QUIT") {
        if (script.answer_quit) reply(peer, "221 2.0.0 bye");
        return;
      } else {
        reply(peer, "500 unknown command");
      }
    }
  };
}

}  // namespace tolva::testing
