// The mailbox on real files: roles, duplicates, tolerant and torn files, modes, and writers in
// threads and in two processes.
#include "agent_link/mailbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>
#include <vector>

#include "common/unicode.h"
#include "support/file_mode.h"
#include "support/error_of.h"
#include "support/temp_workspace.h"

namespace tolva::agent_link {
namespace {

using testing::error_of;
using testing::mode_of;
using testing::TempWorkspace;

// The timestamp and the other fields are fixed, so equal arguments give equal bytes from
// write_envelope; the tests rely on this when they compare whole files.
A2aEnvelope envelope(std::string id, std::string summary = "s") {
  return A2aEnvelope{1, std::move(id), "a", "b", "k", std::move(summary), nullptr, "2025-03-09T07:05:41+00:00"};
}

std::vector<std::string> ids_of(const std::vector<A2aEnvelope>& envelopes) {
  std::vector<std::string> ids;
  for (const auto& e : envelopes) ids.push_back(e.id);
  return ids;
}

// The second argument of open is the role: false is the listener, true the speaker. A poll with no
// inbox returns an empty list and creates neither an inbox nor an id file.
TEST(Mailbox, OpenMakesAPrivateFolderAndAFreshPollWritesNothing) {
  TempWorkspace ws;
  auto box = A2aBox::open(ws.path("persona"), false);
  ASSERT_TRUE(box) << box.error();
  EXPECT_EQ(box->dir(), ws.path("persona/a2a"));
  EXPECT_EQ(mode_of(box->dir()), 0700u);
  auto unread = box->poll_unread();
  ASSERT_TRUE(unread) << unread.error();
  EXPECT_TRUE(unread->empty());
  EXPECT_TRUE(fs::is_empty(box->dir()));

  ASSERT_EQ(::chmod(box->dir().c_str(), 0755), 0);
  ASSERT_TRUE(A2aBox::open(ws.path("persona"), true));
  EXPECT_EQ(mode_of(box->dir()), 0700u) << "an existing folder is tightened";

  // A plain file takes the place of the persona folder, so a2a cannot be created below it. Only
  // the start of the error is compared, since the rest is the system's text.
  ws.write("blocked", "a file where the persona folder should be");
  auto refused = A2aBox::open(ws.path("blocked"), false);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("создание " + ws.path("blocked/a2a").string() + ": ")) << refused.error();
}

// Both boxes share one folder and so the same files; the role belongs to the box value, and the
// listener may not write the outbox. Duplicates are looked for within one file, so id "1" goes
// into both inbox and outbox.
TEST(Mailbox, AppendsOnceWithinTheRoleAndLeavesInvalidEnvelopesOut) {
  TempWorkspace ws;
  auto listener = *A2aBox::open(ws.root(), false);
  auto speaker = *A2aBox::open(ws.root(), true);

  EXPECT_EQ(error_of(listener.send_outbox(envelope("1"))), "send_outbox разрешён только в роли speaker");
  EXPECT_FALSE(fs::exists(listener.outbox_path()));
  EXPECT_EQ(listener.receive_inbox(envelope("1")), true);
  EXPECT_EQ(speaker.send_outbox(envelope("1")), true);
  EXPECT_EQ(mode_of(listener.inbox_path()), 0600u);
  EXPECT_EQ(mode_of(listener.outbox_path()), 0600u);

  const std::string before = ws.read("a2a/inbox.jsonl");
  EXPECT_EQ(before, write_envelope(envelope("1")) + "\n");
  // True means a line was written, false that the id was already there. The id alone decides, so a
  // different summary does not make a new envelope.
  EXPECT_EQ(listener.receive_inbox(envelope("1", "other fields differ")), false);
  A2aEnvelope too_long = envelope("2", std::string(281, 'x'));
  EXPECT_EQ(error_of(listener.receive_inbox(too_long)), "summary A2A-конверта превышает 280 символов");
  EXPECT_EQ(ws.read("a2a/inbox.jsonl"), before);

  EXPECT_EQ(listener.receive_inbox(envelope("2")), true);
  EXPECT_EQ(ids_of(*A2aBox::read_jsonl(listener.inbox_path())), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(ids_of(*A2aBox::read_jsonl(listener.outbox_path())), (std::vector<std::string>{"1"}));
}

// An ack only adds an id to acked.txt, and poll_unread leaves those ids out, so the envelopes
// themselves stay in inbox.jsonl. A repeated ack succeeds without writing, and an id the inbox
// does not hold is recorded too.
TEST(Mailbox, AcknowledgingHidesEnvelopesAndWritesEachIdOnce) {
  TempWorkspace ws;
  auto box = *A2aBox::open(ws.root(), false);
  ASSERT_TRUE(box.receive_inbox(envelope("1")));
  ASSERT_TRUE(box.receive_inbox(envelope("2")));
  ASSERT_TRUE(box.ack("2"));
  ASSERT_TRUE(box.ack("2"));
  ASSERT_TRUE(box.ack("not-in-inbox"));
  EXPECT_EQ(ws.read("a2a/acked.txt"), "2\nnot-in-inbox\n");
  EXPECT_EQ(mode_of(box.acked_path()), 0600u);
  EXPECT_EQ(ids_of(*box.poll_unread()), (std::vector<std::string>{"1"}));
  EXPECT_EQ(ids_of(*box.poll_unread()), (std::vector<std::string>{"1"})) << "polling marks nothing";
  EXPECT_EQ(ids_of(*A2aBox::read_jsonl(box.inbox_path())), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(*A2aBox::read_acked(box.dir()), (std::unordered_set<std::string>{"2", "not-in-inbox"}));
}

TEST(Mailbox, AnIdThatOneLineCannotHoldIsRefusedAndWritesNothing) {
  TempWorkspace ws;
  auto box = *A2aBox::open(ws.root(), false);
  ASSERT_TRUE(box.ack("1"));
  // acked.txt keeps one id per line and its reader strips the ends. " 4" would come back as "4",
  // "x\ny" as two ids and an empty id as a blank line, so none of them could be matched to its
  // envelope.
  for (std::string_view id : {"", "x\ny", "2\r\n3", " 4", "5\t", "\n"}) {
    EXPECT_EQ(error_of(box.ack(id)),
              "id подтверждаемого конверта пуст или содержит перевод строки либо пробелы по краям")
        << uni::quoted_literal(id);
  }
  EXPECT_EQ(ws.read("a2a/acked.txt"), "1\n");
  EXPECT_EQ(*A2aBox::read_acked(box.dir()), (std::unordered_set<std::string>{"1"}));
}

TEST(Mailbox, ReadsWhatEditorsWriteAndReportsBrokenFiles) {
  TempWorkspace ws;
  auto box = *A2aBox::open(ws.root(), true);
  const std::string one = write_envelope(envelope("1"));
  const std::string two = write_envelope(envelope("2"));
  ws.write("a2a/inbox.jsonl", one + "\r\n\r\n   \n\t  " + two + "  \r\n");
  ws.write("a2a/acked.txt", "\r\n  1  \r\n\n");
  EXPECT_EQ(ids_of(*A2aBox::read_jsonl(box.inbox_path())), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(ids_of(*box.poll_unread()), (std::vector<std::string>{"2"}));
  // A byte order mark that an editor puts first is not part of the first line, in the envelope
  // files and the id lists alike; an append leaves it where it is.
  const std::string bom = "\xEF\xBB\xBF";
  ws.write("a2a/inbox.jsonl", bom + one + "\r\n" + two + "\r\n");
  ws.write("a2a/acked.txt", bom + "1\r\n");
  auto unread = box.poll_unread();
  ASSERT_TRUE(unread) << unread.error();
  EXPECT_EQ(ids_of(*unread), (std::vector<std::string>{"2"}));
  // The duplicate sits on the very line that carries the mark; it is found only because the mark
  // is taken off before parsing.
  EXPECT_EQ(box.receive_inbox(envelope("1")), false);
  EXPECT_EQ(box.receive_inbox(envelope("3")), true);
  EXPECT_EQ(ws.read("a2a/inbox.jsonl"), bom + one + "\r\n" + two + "\r\n" + write_envelope(envelope("3")) + "\n");
  // No line feed ends this line, so the second send has to add one before its own envelope.
  ws.write("a2a/outbox.jsonl", bom + one);
  EXPECT_EQ(box.send_outbox(envelope("1")), false);
  EXPECT_EQ(box.send_outbox(envelope("2")), true);
  auto outbox = A2aBox::read_jsonl(box.outbox_path());
  ASSERT_TRUE(outbox) << outbox.error();
  EXPECT_EQ(ids_of(*outbox), (std::vector<std::string>{"1", "2"}));

  // One broken line blocks the inbox, for polls and appends alike; the outbox is unaffected.
  ws.write("a2a/inbox.jsonl", one + "\n{\"v\":1,\"id\":\"x\"}\n");
  const std::string broken = "битая строка JSONL в " + box.inbox_path().string() +
                             ": missing field `from` at line 1 column 16";
  EXPECT_EQ(error_of(box.poll_unread()), broken);
  EXPECT_EQ(error_of(box.receive_inbox(envelope("3"))), broken);
  EXPECT_EQ(box.send_outbox(envelope("3")), true);

  // The bad byte is followed by a line feed, so this is a finished line and is reported, not
  // dropped as a torn end.
  ws.write("a2a/inbox.jsonl", one + "\n\xff\n");
  EXPECT_EQ(error_of(box.poll_unread()), "чтение " + box.inbox_path().string() + ": stream did not contain valid UTF-8");
  ws.write("a2a/inbox.jsonl", one + "\n");
  ws.write("a2a/acked.txt", "1\n\xfe\n");
  EXPECT_EQ(error_of(box.poll_unread()), "stream did not contain valid UTF-8") << "acked.txt: the system text alone";
  EXPECT_EQ(error_of(box.ack("9")), "stream did not contain valid UTF-8");

  // A folder where a file should be reads as no file, and cannot be appended to.
  fs::remove(box.outbox_path());
  fs::create_directory(box.outbox_path());
  EXPECT_EQ(A2aBox::read_jsonl(box.outbox_path()), std::vector<A2aEnvelope>{});
  EXPECT_EQ(error_of(box.send_outbox(envelope("4"))), "запись " + box.outbox_path().string() + ": Is a directory");
}

TEST(Mailbox, ALastLineCutShortIsLeftOutAndCutOffByTheNextAppend) {
  TempWorkspace ws;
  auto box = *A2aBox::open(ws.root(), false);
  const std::string one = write_envelope(envelope("1"));
  const std::string whole = write_envelope(envelope("2", "жжж"));
  // find gives a byte offset and each "ж" takes two bytes, so three more bytes end halfway through
  // the second letter.
  const std::string torn = whole.substr(0, whole.find("жжж") + 3);  // ends inside a character
  ASSERT_FALSE(utf8::is_valid(torn));
  ws.write("a2a/inbox.jsonl", one + "\n" + torn);
  EXPECT_EQ(ids_of(*box.poll_unread()), (std::vector<std::string>{"1"}));
  // True, although "2" stands in the torn text: a cut record does not count as received. The
  // fragment is removed first, because a line joined to it would be broken and block the inbox.
  EXPECT_EQ(box.receive_inbox(envelope("2")), true);
  EXPECT_EQ(ws.read("a2a/inbox.jsonl"), one + "\n" + write_envelope(envelope("2")) + "\n");

  // A whole envelope that only lacks its line feed (an editor's file) is kept and ended.
  ws.write("a2a/inbox.jsonl", one);
  EXPECT_EQ(ids_of(*box.poll_unread()), (std::vector<std::string>{"1"}));
  EXPECT_EQ(box.receive_inbox(envelope("1")), false);
  EXPECT_EQ(box.receive_inbox(envelope("3")), true);
  EXPECT_EQ(ws.read("a2a/inbox.jsonl"), one + "\n" + write_envelope(envelope("3")) + "\n");

  // An id cut short is never an id: "seq-12" cut to "seq-1" must not acknowledge "seq-1".
  ASSERT_TRUE(box.receive_inbox(envelope("seq-1")));
  // In the inbox a last line without a line feed is kept if it parses as an envelope. A bare id
  // offers no such test, so without its line feed it is dropped, and the next ack cuts it off.
  ws.write("a2a/acked.txt", "1\nseq-1");
  EXPECT_EQ(*A2aBox::read_acked(box.dir()), (std::unordered_set<std::string>{"1"}));
  EXPECT_EQ(ids_of(*box.poll_unread()), (std::vector<std::string>{"3", "seq-1"}));
  ASSERT_TRUE(box.ack("seq-12"));
  EXPECT_EQ(ws.read("a2a/acked.txt"), "1\nseq-12\n");
}

// Each writer appends its own ids and a run of ids that every writer also appends.
void append_many(const A2aBox& box, const std::string& who, int count) {
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(box.receive_inbox(envelope(who + "-" + std::to_string(i))), true);
    // Any writer may have been first with a shared id, so only success is asked for, not which
    // answer came.
    ASSERT_TRUE(box.receive_inbox(envelope("shared-" + std::to_string(i))));
    // With 30 rounds the remainder gives just seven ids, each acknowledged several times by every
    // writer.
    ASSERT_TRUE(box.ack("shared-" + std::to_string(i % 7)));
  }
}

TEST(Mailbox, WritersInThreadsAndInAnotherProcessLoseNothingAndDuplicateNothing) {
  TempWorkspace ws;
  auto box = *A2aBox::open(ws.root(), false);
  constexpr int kCount = 30;
  // The fork comes before the threads start: a child gets only the calling thread, and a lock held
  // by another thread at that moment would stay locked in it.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // A failed assertion here would not reach the parent, so `ok` gathers the outcome and the exit
  // status carries it. _exit skips destructors, so the child does not clean up the workspace that
  // the threads still use.
  if (child == 0) {
    // The other program: its own box value on the same folder.
    auto other = A2aBox::open(ws.root(), false);
    bool ok = other.has_value();
    for (int i = 0; ok && i < kCount; ++i) {
      ok = other->receive_inbox(envelope("proc-" + std::to_string(i))).value_or(false) &&
           other->receive_inbox(envelope("shared-" + std::to_string(i))).has_value() &&
           other->ack("shared-" + std::to_string(i % 7)).has_value();
    }
    ::_exit(ok ? 0 : 1);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(append_many, std::cref(box), "thread" + std::to_string(t), kCount);
  for (auto& t : threads) t.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  auto all = A2aBox::read_jsonl(box.inbox_path());
  ASSERT_TRUE(all) << all.error();
  std::multiset<std::string> ids;
  for (const auto& e : *all) ids.insert(e.id);
  // 4 × 30 + 30 + 30 = 180 envelopes. The total would show a lost one, the count of each id a
  // doubled one.
  EXPECT_EQ(all->size(), static_cast<size_t>(6 * kCount));  // four threads, the process, the shared run
  for (const std::string& id : ids) EXPECT_EQ(ids.count(id), 1u) << id;
  // The order of the ids depends on timing, so only the size is compared: seven lines of 9 bytes
  // make 63.
  EXPECT_EQ(ws.read("a2a/acked.txt").size(), std::string("shared-0\n").size() * 7);
}

}  // namespace
}  // namespace tolva::agent_link
