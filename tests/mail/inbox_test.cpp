// The inbox dialogue against the scripted server: the exact commands, the newest UIDs asked
// for and listed first, the limits, an empty inbox, items before and after a literal, a cut
// SEARCH line of 60,000 UIDs, the UIDVALIDITY of a SELECT, and errors passed up unchanged.
#include <chrono>
#include <map>

#include <gtest/gtest.h>

#include "mail/inbox.h"
#include "mail_fixture.h"
#include "support/fake_imap.h"
#include "support/fake_mail_server.h"

namespace tolva::mail {
namespace {

using namespace std::chrono_literals;
using testing::error_of;
using testing::quick;
using tolva::testing::FakeMailServer;
using tolva::testing::MailPeer;

using tolva::testing::literal;

// Quotes and a backslash, so the LOGIN line shows the password quoted.
const std::string kPassword = "p\"w\\d";

// Each test scripts a server, stores an account for it with account_for, runs list() and then
// compares the summaries or the lines that commands() took from the server's record. The server
// has to be scripted first, because the account is made from it.
class Inbox : public testing::MailPersona {
 protected:
  Result<std::vector<MailSummary>> list(uint64_t limit) {
    return list_inbox(root(), persona(), kPersonaId, limit, quick());
  }
  // The client's lines of the first connection.
  static std::vector<std::string> commands(const FakeMailServer& server) {
    // The record is complete only once the connection has ended, so reading it earlier could miss
    // the last lines.
    EXPECT_TRUE(server.wait_for_finished(1, 5s));
    std::vector<std::string> out;
    const std::string all = server.received().at(0);
    // Cuts the text at each CR LF. "A1 X\r\nA2 Y\r\n" gives starts 0 and 6, and the next start,
    // 12, equals the size and ends the loop without an empty last line. Text with no closing CR LF
    // is kept as a line: substr clips the oversized count to the end.
    for (size_t start = 0; start < all.size();) {
      const size_t end = all.find("\r\n", start);
      out.push_back(all.substr(start, end - start));
      start = end == std::string::npos ? all.size() : end + 2;
    }
    return out;
  }
};

const char kHeaders9[] =
    "From: =?UTF-8?B?0JjQstCw0L0=?= <ivan@example.org>\r\n"
    "Subject: =?windows-1251?Q?=CE=F2=F7=B8=F2?=\r\n"
    "Date: Tue, 3 Mar 2026 10:00:00 +0300\r\n"
    "Message-ID: <m9@example.org>\r\n\r\n";
// Has neither a Date nor a Message-ID, so those fields of its summary must come out empty.
const char kHeaders7[] = "From: b@example.org\r\nSubject: plain\r\n\r\n";

TEST_F(Inbox, ListsTheNewestFirstWithTheExactDialogue) {
  // The server answers with UID 7 before UID 9, so the newest-first order has to come from the
  // client. The odd spelling \SeEn checks that flags are compared without regard to case.
  const std::string fetch = std::string("* 2 FETCH (UID 7 FLAGS (\\Recent) RFC822.SIZE 120 BODY[HEADER.FIELDS (FROM SUBJECT DATE MESSAGE-ID)] ") +
                            literal(kHeaders7) + ")\r\n" +
                            "* 3 FETCH (UID 9 FLAGS (\\SeEn \\Answered) RFC822.SIZE 4096 BODY[HEADER.FIELDS (FROM SUBJECT DATE MESSAGE-ID)] " +
                            literal(kHeaders9) + ")\r\n{tag} OK fetched\r\n";
  // The search finds three messages but the limit is 2, so UID 3 must not be asked for.
  FakeMailServer server(tolva::testing::imap_dialogue({{"UID SEARCH", "* SEARCH 3 7 9\r\n{tag} OK searched\r\n"}, {"UID FETCH", fetch}}));
  account_for(server, kPassword);
  auto listed = list(2);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  const MailSummary& newest = (*listed)[0];
  EXPECT_EQ(newest.uid, 9u);
  EXPECT_EQ(newest.from, "Иван <ivan@example.org>");
  EXPECT_EQ(newest.subject, "Отчёт");
  EXPECT_EQ(newest.date, "Tue, 3 Mar 2026 10:00:00 +0300");
  EXPECT_EQ(newest.message_id, "<m9@example.org>");
  EXPECT_TRUE(newest.seen);
  EXPECT_EQ(newest.size_bytes, 4096u);
  EXPECT_EQ((*listed)[1].uid, 7u);
  EXPECT_FALSE((*listed)[1].seen) << "\\Recent is not \\Seen";
  EXPECT_EQ((*listed)[1].message_id, "");

  // The quote and the backslash of the password are each sent with a backslash before them, as an
  // IMAP quoted string needs. BODY.PEEK matters: a plain BODY fetch would mark the messages as
  // read just by listing them.
  EXPECT_EQ(commands(server), (std::vector<std::string>{
                                  "A1 LOGIN \"ava@example.org\" \"p\\\"w\\\\d\"",
                                  "A2 SELECT INBOX",
                                  "A3 UID SEARCH ALL",
                                  "A4 UID FETCH 9,7 (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE MESSAGE-ID)])",
                                  "A5 LOGOUT",
                              }));
  EXPECT_EQ(summaries_json({newest}).dump(),
            R"([{"uid":9,"from":"Иван <ivan@example.org>","subject":"Отчёт","date":"Tue, 3 Mar 2026 10:00:00 +0300",)"
            R"("message_id":"<m9@example.org>","seen":true,"size_bytes":4096}])");
}

TEST_F(Inbox, LimitsAndAnEmptyInbox) {
  std::string uids;
  for (int uid = 1; uid <= 60; ++uid) uids += " " + std::to_string(uid);
  struct Case {
    uint64_t limit;
    size_t asked;
  };
  // The limit is held between 1 and 50: 0 asks for one message and 500 for fifty. The inbox has
  // 60, so the upper bound is what cuts the list and not the number of messages.
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{50, 50}, Case{500, 50}}) {
    FakeMailServer server(tolva::testing::imap_dialogue({{"UID SEARCH", "* SEARCH" + uids + "\r\n{tag} OK\r\n"}}));
    account_for(server, kPassword);
    ASSERT_TRUE(list(c.limit));
    const std::vector<std::string> sent = commands(server);
    ASSERT_GE(sent.size(), 4u);
    // The fourth line is the fetch, after LOGIN, SELECT and SEARCH.
    const std::string fetch = sent[3];
    // The commas stand only between UIDs, as the item list in parentheses has none, so fifty UIDs
    // show as 49 commas.
    const size_t count = static_cast<size_t>(std::count(fetch.begin(), fetch.end(), ',')) + 1;
    EXPECT_EQ(count, c.asked) << c.limit;
    EXPECT_TRUE(fetch.starts_with(c.asked == 1 ? "A4 UID FETCH 60 (" : "A4 UID FETCH 60,59,")) << fetch.substr(0, 40);
  }

  FakeMailServer empty(tolva::testing::imap_dialogue({{"UID SEARCH", "* SEARCH\r\n{tag} OK\r\n"}}));
  account_for(empty, kPassword);
  auto none = list(10);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
  // With nothing found no fetch is sent, since a UID FETCH needs at least one UID. LOGOUT keeps
  // its tag A5 and A4 is simply not used.
  EXPECT_EQ(commands(empty), (std::vector<std::string>{"A1 LOGIN \"ava@example.org\" \"p\\\"w\\\\d\"", "A2 SELECT INBOX",
                                                       "A3 UID SEARCH ALL", "A5 LOGOUT"}));
}

TEST_F(Inbox, ItemsAfterTheLiteralBelongToItsMessageOnly) {
  // Message 1 sends its items after the literal; message 2 has none at all and must not take
  // message 3's; message 3 has a UID on the announcing line and another after the literal.
  const std::string hdr = "Subject: s\r\n\r\n";
  const std::string fetch = "* 1 FETCH (BODY[HEADER.FIELDS (FROM SUBJECT DATE MESSAGE-ID)] " + literal(hdr) +
                            " UID 4 FLAGS (\\Seen) RFC822.SIZE 321)\r\n" +
                            "* 2 FETCH (BODY[HEADER.FIELDS (FROM SUBJECT DATE MESSAGE-ID)] " + literal(hdr) + ")\r\n" +
                            "* 3 FETCH (UID 6 BODY[HEADER.FIELDS (FROM SUBJECT DATE MESSAGE-ID)] " + literal(hdr) +
                            " UID 99 FLAGS (\\Seen) RFC822.SIZE 77)\r\n" +
                            "* 4 FETCH (UID 8 FLAGS (\\Seen))\r\n{tag} OK\r\n";
  FakeMailServer server(tolva::testing::imap_dialogue({{"UID SEARCH", "* SEARCH 4 5 6\r\n{tag} OK\r\n"}, {"UID FETCH", fetch}}));
  account_for(server, kPassword);
  // Expected order 6, 4, 0. The third message keeps UID 6 from its announcing line and ignores 99,
  // but still takes its flags and size from behind the literal. UID 8 would come first if its line
  // counted.
  auto listed = list(10);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 3u) << "the line without a literal is no summary";
  EXPECT_EQ((*listed)[0].uid, 6u) << "the announcing line wins";
  EXPECT_TRUE((*listed)[0].seen);
  EXPECT_EQ((*listed)[0].size_bytes, 77u);
  EXPECT_EQ((*listed)[1].uid, 4u);
  EXPECT_TRUE((*listed)[1].seen);
  EXPECT_EQ((*listed)[1].size_bytes, 321u);
  EXPECT_EQ((*listed)[2].uid, 0u) << "no UID anywhere sorts last";
  EXPECT_FALSE((*listed)[2].seen);
  EXPECT_EQ((*listed)[2].size_bytes, 0u);
}

TEST_F(Inbox, ACutSearchLineKeepsTheNewestUids) {
  std::string uids;
  for (int uid = 1; uid <= 60000; ++uid) uids += " " + std::to_string(uid);
  // Guards the test itself: if the limit grew past this line, nothing would be cut and the checks
  // below would pass without testing it.
  ASSERT_GT(uids.size(), kLineLimit);
  FakeMailServer server(tolva::testing::imap_dialogue({{"UID SEARCH", "* SEARCH" + uids + "\r\n{tag} OK\r\n"}}));
  account_for(server, kPassword);
  ASSERT_TRUE(list(50));
  std::string expected = "A4 UID FETCH 60000";
  // 59999 down to 59951 is 49 UIDs, and with 60000 in front that makes the fifty asked for. The
  // newest stand at the end of the line, the part lost if only its first piece were read.
  for (int uid = 59999; uid > 59950; --uid) expected += "," + std::to_string(uid);
  EXPECT_TRUE(commands(server).at(3).starts_with(expected + " (UID")) << commands(server).at(3).substr(0, 80);

  ImapFrame frame;
  // The flag true says the line goes on in the next piece, so the "3" at the cut and the "45"
  // after it are one number, 345. "+6" reads as 6, "x" is passed over, and a second SEARCH line
  // adds to the result. The UIDs keep the order they were sent in.
  frame.lines = {{"* SEARCH 1 2 3", true}, {"45 +6 x 7", false}, {"* SEARCH 8", false}};
  EXPECT_EQ(search_uids(frame), (std::vector<uint64_t>{1, 2, 345, 6, 7, 8}));
}

TEST(SelectUidValidity, ReadsTheNumberOfTheUntaggedOkCode) {
  // The first number is above 2147483647, so it would not fit a signed 32-bit integer. The code is
  // matched in either case. Zero, a value that is no number, a bracket that never closes and a
  // tagged line give no value, which callers can tell from a real one.
  const std::pair<std::vector<std::string>, std::optional<uint64_t>> cases[] = {
      {{"* FLAGS (\\Seen)", "* OK [UIDVALIDITY 3857529045] UIDs valid", "A2 OK [READ-WRITE] Select completed."},
       3857529045},
      {{"* ok [uidvalidity 5]"}, 5},
      {{"* OK [UIDNEXT 4] Predicted next UID", "A2 OK"}, std::nullopt},
      {{"* OK [UIDVALIDITY 0] zero", "* OK [UIDVALIDITY x]", "* OK [UIDVALIDITY 9"}, std::nullopt},
      {{"A2 OK [UIDVALIDITY 6] not untagged"}, std::nullopt},
  };
  for (const auto& [lines, expected] : cases) {
    ImapFrame frame;
    for (const std::string& line : lines) frame.lines.push_back({line, false, std::nullopt});
    EXPECT_EQ(select_uid_validity(frame), expected) << lines.front();
  }
}

TEST_F(Inbox, ErrorsComeBackUnchanged) {
  // Has to run before the first account_for below, while no account is stored. No server exists
  // yet either, so the error comes without a connection.
  EXPECT_EQ(error_of(list_inbox(root(), persona(), kPersonaId, 5, quick())),
            "почта не настроена: укажите email и пароль приложения в Настройках");

  FakeMailServer refusing(tolva::testing::imap_dialogue({{"LOGIN", "NO [AUTHENTICATIONFAILED] Authentication failed."}}));
  account_for(refusing, "hunter2");
  auto refused = list(5);
  EXPECT_EQ(error_of(refused), "IMAP отказ: A1 NO [AUTHENTICATIONFAILED] Authentication failed.");

  // A server that echoes the LOGIN in its refusal: the password, raw or as it was quoted, is
  // masked in the error the user, an agent and a run report see.
  FakeMailServer echoing(tolva::testing::imap_dialogue(
      {{"LOGIN", "NO rejected LOGIN \"ava@example.org\" \"p\\\"w\\\\d\" (p\"w\\d)"}}));
  account_for(echoing, kPassword);
  // The quoted form goes together with its quotes, while the raw form leaves the parentheses
  // around it. The address is not masked.
  EXPECT_EQ(error_of(list(5)), "IMAP отказ: A1 NO rejected LOGIN \"ava@example.org\" [REDACTED] ([REDACTED])");

  // The refusal comes one step later, at tag A2, and is passed up with that tag, which shows which
  // command failed.
  FakeMailServer no_select(tolva::testing::imap_dialogue({{"SELECT", "BAD no such folder"}}));
  account_for(no_select, kPassword);
  EXPECT_EQ(error_of(list(5)), "IMAP отказ: A2 BAD no such folder");
  EXPECT_EQ(commands(no_select).size(), 2u) << "no LOGOUT after a failure";
}

}  // namespace
}  // namespace tolva::mail
