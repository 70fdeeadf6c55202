// A scripted SMTP dialogue for FakeMailServer: a greeting, EHLO, AUTH PLAIN and AUTH LOGIN,
// MAIL, RCPT, DATA (read up to its closing ".") and QUIT, each answered as the script says, so
// tests can refuse any step, hold the reply to the message until they let it go, drip the reply
// to MAIL, or close instead of answering the message or QUIT.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "support/fake_http_server.h"
#include "support/fake_mail_server.h"

namespace tolva::testing {

struct SmtpScript {
  std::string greeting = "220 fake.smtp ready";
  std::string ehlo = "250-fake.smtp\r\n250 AUTH PLAIN LOGIN";
  std::string auth_plain = "235 2.7.0 accepted";
  std::string auth_login = "235 2.7.0 accepted";  // the reply to the password
  std::string mail_from = "250 2.1.0 ok";
  std::string rcpt_to = "250 2.1.5 ok";
  std::string data = "354 go ahead";
  std::string accepted = "250 2.0.0 queued";  // the reply to the message
  bool answer_quit = true;                     // false: close instead of answering QUIT
  bool answer_message = true;                  // false: close instead of answering the message
  // Opened by the test to let the reply to the message go (waited for at most 10 s).
  std::shared_ptr<Gate> hold_acceptance;
  // Runs after the message has arrived, before the reply to it.
  std::function<void()> on_message;
  // Runs when MAIL arrives, before the reply to it.
  std::function<void()> on_mail_from;
  // The reply to MAIL is one byte every 200 ms without end (25 s at most): each byte within any
  // read limit, the reply never complete.
  bool drip_mail_from = false;
};

FakeMailServer::Dialogue smtp_dialogue(SmtpScript script);

}  // namespace tolva::testing
