// Mail drafts: creation with cleaned headers and gated attachments, the exact file form,
// listing newest first, discarding, the id rule, the input reader and locked change cycles.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/time_format.h"
#include "mail/draft_claim.h"
#include "mail/drafts.h"
#include "office/safe_path.h"
#include "support/temp_workspace.h"

namespace tolva::mail {
namespace {

namespace fs = std::filesystem;

TimePoint at(std::string_view text) { return parse_rfc3339(text).value(); }

// Gives each test a workspace of its own with HOME pointing inside it, so an attachment written as
// "~/name" resolves to a file the test made and not to one of the user running it. The constructor
// creates only the home folder. The drafts folder is left to create_draft, which lets tests tell
// "never created" from "created but empty".
class MailDrafts : public ::testing::Test {
 protected:
  MailDrafts() : home_env_("HOME", ws_.path("home").c_str()), persona_(ws_.path("personas/ava")) {
    fs::create_directories(ws_.path("home"));
  }

  // The defaults pass the checks of create_draft, so a test passes only the field it is about. The
  // concurrency test also relies on the default subject: it looks for "Тема" again after a refused
  // change.
  DraftInput input(std::string to = "a@b.ru", std::string subject = "Тема", std::string body = "Текст") const {
    DraftInput in;
    in.to = std::move(to);
    in.subject = std::move(subject);
    in.body = std::move(body);
    return in;
  }
  size_t files_in_drafts() const {
    std::error_code ec;
    // A refused draft may leave no folder at all, and directory_iterator would throw on a missing
    // path, so that case counts as zero. Otherwise each entry counts, whatever its name, so a
    // leftover temporary file would show up as well.
    if (!fs::is_directory(persona_ / kDraftsFolder, ec)) return 0;
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(persona_ / kDraftsFolder), fs::directory_iterator()));
  }

  // Declared first because the initialisers of the two members below call ws_.path(), and members
  // are built in declaration order. Destruction runs the other way, so HOME is dealt with before
  // the workspace goes.
  testing::TempWorkspace ws_;
  testing::ScopedEnv home_env_;
  fs::path persona_;
};

TEST_F(MailDrafts, NewDraftIsCleanedAndStoredInItsExactForm) {
  // A fixed clock makes created_at predictable. The Z of the input comes back as +00:00 in the
  // file, with the milliseconds kept.
  ManualClock clock(at("2026-03-07T10:15:00.250Z"));
  const fs::path report = ws_.write("home/отчёт.pdf", "%PDF");
  // The fields are cleaned by different rules. In the subject CR and LF each turn into a space, so
  // "\r\n" leaves two spaces between the words. The body is trimmed at its ends only, and the
  // blank line inside it stays.
  DraftInput in = input("  Иван Петров <ivan@example.ru>  ", " Квартальный\r\nотчёт ", "\n  Добрый день.\n\nСм. файл.  \n");
  in.cc = "b@c.ru\n";
  in.attachments = {"~/отчёт.pdf"};
  auto draft = create_draft(persona_, in, clock);
  ASSERT_TRUE(draft) << draft.error();

  // 18 is the six characters of "draft-" plus twelve lowercase hex digits. The search below starts
  // at position 6 to look at the digits alone.
  ASSERT_EQ(draft->id.size(), 18u) << draft->id;
  EXPECT_TRUE(draft->id.starts_with("draft-")) << draft->id;
  EXPECT_EQ(draft->id.find_first_not_of("0123456789abcdef", 6), std::string::npos) << draft->id;
  EXPECT_EQ(draft->to, "Иван Петров <ivan@example.ru>");
  EXPECT_EQ(draft->subject, "Квартальный  отчёт");
  EXPECT_EQ(draft->body, "Добрый день.\n\nСм. файл.");
  EXPECT_EQ(draft->cc, "b@c.ru");
  // The path is stored expanded, so a later reader of the draft needs no HOME to find the file.
  EXPECT_EQ(draft->attachments, std::vector<std::string>{report.string()});

  const fs::path file = persona_ / kDraftsFolder / (draft->id + ".json");
  // Comparing the whole text pins what a field by field check would miss: the key order, the
  // two-space indent, the missing newline at the end, and that an unused bcc is "" while
  // in_reply_to and sent_at are null.
  EXPECT_EQ(*read_file(file),
            "{\n"
            "  \"id\": \"" + draft->id + "\",\n"
            "  \"to\": \"Иван Петров <ivan@example.ru>\",\n"
            "  \"cc\": \"b@c.ru\",\n"
            "  \"bcc\": \"\",\n"
            "  \"subject\": \"Квартальный  отчёт\",\n"
            "  \"body\": \"Добрый день.\\n\\nСм. файл.\",\n"
            "  \"attachments\": [\n"
            "    \"" + report.string() + "\"\n"
            "  ],\n"
            "  \"in_reply_to\": null,\n"
            "  \"status\": \"pending_approval\",\n"
            "  \"created_at\": \"2026-03-07T10:15:00.250+00:00\",\n"
            "  \"sent_at\": null\n"
            "}");
  // The mask 0777 drops the file type bits that st_mode also carries. The file and its folder are
  // open to the owner alone, as letters are private.
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((persona_ / kDraftsFolder).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  DraftInput reply = input();
  // A reply id that cleans down to nothing is still present: it is kept as an empty string and
  // stored as "", not as the null of a draft that never had one. The clock has not moved since the
  // first draft, so the differing ids cannot come from the time alone.
  reply.in_reply_to = "\n";
  auto answered = create_draft(persona_, reply, clock);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->in_reply_to, std::optional<std::string>(""));
  EXPECT_NE(answered->id, draft->id);
  EXPECT_NE(read_file(persona_ / kDraftsFolder / (answered->id + ".json"))->find("\"in_reply_to\": \"\","),
            std::string::npos);
  // A filled list is spread over several lines, an empty one stays as [] on one line.
  EXPECT_NE(draft_text(*draft).find("\"attachments\": [\n"), std::string::npos);
  EXPECT_NE(draft_text(*answered).find("\"attachments\": [],"), std::string::npos);
}

// The cases share one persona folder and the count is taken after each of them, so a file written
// by a refused call is pinned to the case that wrote it.
TEST_F(MailDrafts, RefusedInputWritesNothing) {
  ws_.write("home/a.txt", "a");
  fs::create_directories(ws_.path("home/folder"));
  struct Case {
    const char* name;
    DraftInput in;
    // Compared as a prefix, so an error may carry more detail after this text.
    std::string error;
  };
  auto with_attachments = [this](std::vector<std::string> paths) {
    DraftInput in = input();
    in.attachments = std::move(paths);
    return in;
  };
  const std::string to_error = "получатель письма (to) должен содержать корректный email";
  // Some cases hold two faults to show the order of the checks. With "x" and a blank subject the
  // recipient error comes back. In the list of three attachments the first is fine and the second
  // is a folder; the third would give the '..' error, so getting the folder's text shows that the
  // loop stops at the first bad path. The last case takes its text from the gate itself and
  // follows it if the wording changes.
  const std::vector<Case> cases = {
      {"to of spaces", input("   "), to_error},
      {"to without @", input("ivan.example.ru"), to_error},
      {"bad to is checked before the subject", input("x", " "), to_error},
      {"subject of spaces and line breaks", input("a@b.ru", " \r\n \n"), "тема письма (subject) не может быть пустой"},
      {"attachment that is a folder, later ones not looked at",
       with_attachments({"~/a.txt", "~/folder", "~/../escape"}),
       "файл вложения не найден: " + ws_.path("home/folder").string()},
      {"missing attachment", with_attachments({ws_.path("home/none.pdf").string()}),
       "файл вложения не найден: " + ws_.path("home/none.pdf").string()},
      {"attachment refused by the path gate", with_attachments({"~/../a.txt"}),
       "переход по '..' в пути запрещён"},
      {"system folder: the gate's own text", with_attachments({"/etc/passwd"}),
       office::resolve_safe_office_path("/etc/passwd").error()},
  };
  for (const Case& c : cases) {
    auto draft = create_draft(persona_, c.in);
    ASSERT_FALSE(draft) << c.name;
    EXPECT_TRUE(draft.error().starts_with(c.error)) << c.name << ": " << draft.error();
    EXPECT_EQ(files_in_drafts(), 0u) << c.name;
  }
}

TEST_F(MailDrafts, ListingIsNewestFirstAndSkipsWhatIsNotADraft) {
  // No draft has been created yet. A persona without drafts lists as empty and not as an error.
  auto empty = list_drafts(persona_, DraftStatus::PendingApproval);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());

  // The drafts are created at 10:00:00, 10:00:01.5 and 10:00:02.5. The middle one is then
  // discarded, which must not move it: the order follows created_at, not the last change.
  ManualClock clock(at("2026-03-07T10:00:00Z"));
  auto first = create_draft(persona_, input("a@b.ru", "first"), clock);
  clock.advance(std::chrono::milliseconds(1500));
  auto second = create_draft(persona_, input("a@b.ru", "second"), clock);
  clock.advance(std::chrono::seconds(1));
  auto third = create_draft(persona_, input("a@b.ru", "third"), clock);
  ASSERT_TRUE(first && second && third);
  ASSERT_TRUE(discard_draft(persona_, second->id));

  // The first six files each break one rule: the extension (which is case-sensitive, as upper.JSON
  // holds a valid draft), the JSON syntax, the UTF-8 encoding, the known statuses and the required
  // created_at. One bad file must not fail the whole listing.
  const std::string dir = "personas/ava/mail-drafts/";
  ws_.write(dir + "notes.txt", "not a draft");
  ws_.write(dir + "upper.JSON", draft_text(*first));
  ws_.write(dir + "broken.json", "{\"id\": ");
  // The literal is split because a raw string would keep \xe9 as four characters; the middle piece
  // puts the single byte E9 in the file. With created_at "2030" this draft would sort to the top
  // if it were accepted.
  ws_.write(dir + "latin1.json", R"({"id":"latin1","subject":"s)" "\xe9" R"(","body":"b","status":"pending_approval","created_at":"2030"})");
  ws_.write(dir + "odd-status.json", R"({"id":"x","subject":"s","body":"b","status":"queued","created_at":"2030"})");
  ws_.write(dir + "no-created.json", R"({"id":"no-created","subject":"s","body":"b","status":"pending_approval"})");
  // The counterpart of the files above: to, attachments and in_reply_to are missing and an unknown
  // key is present, yet it is a draft. Its 09:00 makes it the oldest, so it comes last.
  ws_.write(dir + "bare.json",
            R"({"id":"bare","subject":"s","body":"b","status":"pending_approval","created_at":"2026-03-07T09:00:00+00:00","extra":1})");

  // Without a status there is no filter. Joining subject and status into one string lets a single
  // comparison check the order, the skipped files and the discarded draft.
  auto all = list_drafts(persona_, std::nullopt);
  ASSERT_TRUE(all);
  std::vector<std::string> subjects;
  for (const MailDraft& d : *all) subjects.push_back(d.subject + "/" + std::string(status_text(d.status)));
  EXPECT_EQ(subjects, (std::vector<std::string>{"third/pending_approval", "second/discarded", "first/pending_approval",
                                                "s/pending_approval"}));
  const MailDraft& bare = all->back();
  EXPECT_EQ(bare.id, "bare");
  EXPECT_EQ(bare.to, "");
  EXPECT_TRUE(bare.attachments.empty());
  EXPECT_FALSE(bare.in_reply_to.has_value());

  // The filter takes out the discarded draft and keeps the order of the rest: third, first, bare.
  auto pending = list_drafts(persona_, DraftStatus::PendingApproval);
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 3u);
  EXPECT_EQ((*pending)[0].id, third->id);
  EXPECT_EQ((*pending)[1].id, first->id);
}

TEST_F(MailDrafts, DraftPathAcceptsOnlyPlainIds) {
  const std::string refusal = "некорректный идентификатор черновика";
  // White space around an id is trimmed before the check, white space inside it is refused. A dot
  // is refused too, so neither ".." nor a ready file name gets through. The id with a NUL is built
  // with its length, since from a plain literal it would end at the NUL and become the valid "a".
  const std::vector<std::pair<std::string, bool>> cases = {
      {"draft-0123456789ab", true}, {"  draft_A-9 \n", true}, {"", false},        {"   ", false},
      {"../autonomy", false},       {"a/b", false},           {"a\\b", false},    {"draft.json", false},
      {"two words", false},         {"черновик", false},      {"..", false},      {std::string("a\0b", 3), false},
  };
  for (const auto& [id, valid] : cases) {
    // Only the form of the id is judged: the accepted ids have no file behind them here.
    auto path = draft_path(persona_, id);
    ASSERT_EQ(path.has_value(), valid) << id;
    if (valid) {
      EXPECT_EQ(path->parent_path(), persona_ / kDraftsFolder);
    } else {
      EXPECT_EQ(path.error(), refusal) << id;
      // The discard gives the same refusal and not its "not found" error, so the id is checked
      // before a file is looked for.
      auto discarded = discard_draft(persona_, id);
      ASSERT_FALSE(discarded);
      EXPECT_EQ(discarded.error(), refusal) << id;
    }
  }
  EXPECT_EQ(draft_path(persona_, " draft-1 ")->filename(), "draft-1.json");
}

// A draft whose send is under way is not discarded: the discard answered "discarded" (the page
// then says the letter was not sent) while the dialogue went on and the server took the letter.
// Once that send has failed, or before it starts, the discard goes through.
TEST_F(MailDrafts, ADraftBeingSentIsNotDiscarded) {
  const std::string pending =
      R"({"id":"draft-aaaaaaaaaaaa","to":"a@b.ru","subject":"s","body":"b","status":"pending_approval",)"
      R"("created_at":"2026-03-07T10:00:00+00:00"})";
  ws_.write("personas/ava/mail-drafts/draft-aaaaaaaaaaaa.json", pending);
  {
    // The claim is held until the end of this block. Its release there is what lets the discard
    // below succeed, so moving it out of the block would break the second half of the test.
    auto claim = SendClaim::take(persona_, "draft-aaaaaaaaaaaa");
    ASSERT_TRUE(claim) << claim.error();
    auto refused = discard_draft(persona_, "draft-aaaaaaaaaaaa");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "черновик draft-aaaaaaaaaaaa уже отправляется");
    // The refusal leaves the file byte for byte as it was, still pending.
    EXPECT_EQ(ws_.read("personas/ava/mail-drafts/draft-aaaaaaaaaaaa.json"), pending);
  }  // the send ended before the server took the letter
  auto discarded = discard_draft(persona_, "draft-aaaaaaaaaaaa");
  ASSERT_TRUE(discarded) << discarded.error();
  EXPECT_EQ(discarded->status, DraftStatus::Discarded);
}

TEST_F(MailDrafts, DiscardKeepsEverythingButTheStatus) {
  // Starts from a draft already sent, which has the most to lose: a discard changes its status as
  // well, but sent_at, bcc and the reply id must survive the rewrite.
  const std::string sent =
      R"({"id":"draft-aaaaaaaaaaaa","to":"a@b.ru","cc":"","bcc":"x@y.ru","subject":"s","body":"b","attachments":[],)"
      R"("in_reply_to":"<m@id>","status":"sent","created_at":"2026-03-07T10:00:00+00:00","sent_at":"2026-03-07T11:00:00+00:00"})";
  ws_.write("personas/ava/mail-drafts/draft-aaaaaaaaaaaa.json", sent);
  auto discarded = discard_draft(persona_, " draft-aaaaaaaaaaaa ");
  ASSERT_TRUE(discarded) << discarded.error();
  EXPECT_EQ(discarded->status, DraftStatus::Discarded);
  EXPECT_EQ(discarded->sent_at, std::optional<std::string>("2026-03-07T11:00:00+00:00"));
  // Reads the file back and compares the full text of both drafts, which covers every stored field
  // and shows that the returned draft is the one on disk.
  auto stored = read_draft_text(ws_.read("personas/ava/mail-drafts/draft-aaaaaaaaaaaa.json"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(draft_text(*stored), draft_text(*discarded));
  EXPECT_EQ(stored->bcc, "x@y.ru");
  EXPECT_EQ(stored->in_reply_to, std::optional<std::string>("<m@id>"));

  auto missing = discard_draft(persona_, "draft-bbbbbbbbbbbb");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "черновик не найден: No such file or directory");

  // A draft that cannot be read in full is not rewritten, since writing it back would have to
  // invent the missing created_at.
  const std::string no_created = R"({"id":"draft-c","subject":"s","body":"b","status":"pending_approval"})";
  ws_.write("personas/ava/mail-drafts/draft-c.json", no_created);
  auto invalid = discard_draft(persona_, "draft-c");
  ASSERT_FALSE(invalid);
  EXPECT_NE(invalid.error().find("missing field `created_at`"), std::string::npos) << invalid.error();
  EXPECT_EQ(ws_.read("personas/ava/mail-drafts/draft-c.json"), no_created);  // left as it was

  // This file has two faults, bad UTF-8 and no created_at. The UTF-8 error comes back, so the text
  // is checked before its fields are, and it counts as a failed read with the same prefix as a
  // missing file.
  const std::string latin1 = R"({"id":"draft-d","subject":"caf)" "\xe9" R"(","body":"b","status":"pending_approval"})";
  ws_.write("personas/ava/mail-drafts/draft-d.json", latin1);
  auto unreadable = discard_draft(persona_, "draft-d");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "черновик не найден: stream did not contain valid UTF-8");
  EXPECT_EQ(ws_.read("personas/ava/mail-drafts/draft-d.json"), latin1);
}

TEST_F(MailDrafts, InputReaderTakesObjectsAndArrays) {
  // Only to, subject and body are required. The unknown key x is ignored.
  auto minimal = read_draft_input(nlohmann::json::parse(R"({"to":"a@b.ru","subject":"s","body":"b","x":1})"));
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(minimal->cc, "");
  EXPECT_EQ(minimal->bcc, "");
  EXPECT_TRUE(minimal->attachments.empty());
  EXPECT_FALSE(minimal->in_reply_to.has_value());

  // In the array form the position names the field: cc is second and attachments sixth. The null
  // at the end stands for no reply id.
  auto array = read_draft_input(nlohmann::json::parse(R"(["a@b.ru", "c@d.ru", "", "s", "b", ["/tmp/x"], null])"));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->cc, "c@d.ru");
  EXPECT_EQ(array->attachments, std::vector<std::string>{"/tmp/x"});

  struct Case {
    const char* json;
    const char* error;
  };
  // With only a subject given, both to and body are missing and to is the one reported. The array
  // of three ends before its required fields do, so its error names the length and not a field.
  // The texts are searched for inside the error, which may say more.
  const std::vector<Case> errors = {
      {R"({"to":"a@b.ru","body":"b"})", "missing field `subject`"},
      {R"({"subject":"s"})", "missing field `to`"},
      {R"({"to":"a@b.ru","subject":"s","body":"b","in_reply_to":5})", "invalid type: integer `5`, expected a string"},
      {R"({"to":"a@b.ru","subject":"s","body":"b","attachments":"x"})", "expected a sequence"},
      {R"(["a@b.ru", "", ""])", "invalid length 3"},
      {R"("a@b.ru")", "expected struct DraftInput"},
  };
  for (const Case& c : errors) {
    auto read = read_draft_input(nlohmann::json::parse(c.json));
    ASSERT_FALSE(read) << c.json;
    EXPECT_NE(read.error().find(c.error), std::string::npos) << c.json << " → " << read.error();
  }
  // Duplicates survive only in text or in the parsed tree the command surface hands over.
  auto twice = draft_input_reader().read_text(R"({"to":"a@b.ru","subject":"s","body":"b","to":"c@d.ru"})");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().find("duplicate field `to`"), std::string::npos) << twice.error();
  EXPECT_NE(read_draft_text(R"({"id":"a","id":"b"})").error().find("duplicate field `id`"), std::string::npos);
}

// Six threads make 15 changes each, so 90 attachments must be there at the end. Two cycles that
// read the same state would overwrite one another and leave fewer.
TEST_F(MailDrafts, ConcurrentChangeCyclesLoseNoChange) {
  auto draft = create_draft(persona_, input());
  ASSERT_TRUE(draft);
  constexpr int kThreads = 6;
  constexpr int kCycles = 15;
  {
    // The jthreads join when this vector goes at the end of the block, so the file is read below
    // only after the last cycle is done.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is copied because the loop changes it while the threads run. The rest is taken by
      // reference and outlives them.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kCycles; ++i) {
          auto changed = update_draft(persona_, draft->id, [&](MailDraft& d) {
            d.attachments.push_back(std::to_string(t) + ":" + std::to_string(i));
            return ok();
          });
          ASSERT_TRUE(changed) << changed.error();
        }
      });
    }
    // Discards run between the cycles and must not undo them either.
    threads.emplace_back([&] {
      // All but the first of these discards meet a draft that is already discarded, and that has
      // to succeed as well.
      for (int i = 0; i < kCycles; ++i) ASSERT_TRUE(discard_draft(persona_, draft->id));
    });
  }
  auto stored = read_draft_text(*read_file(persona_ / kDraftsFolder / (draft->id + ".json")));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->attachments.size(), size_t{kThreads * kCycles});
  EXPECT_EQ(stored->status, DraftStatus::Discarded);

  // The callback changes the draft and then fails: its error is passed up and the change is
  // dropped, so the stored subject is still the default one.
  auto refused = update_draft(persona_, draft->id, [](MailDraft& d) {
    d.subject = "changed";
    return fail("нет");
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "нет");
  EXPECT_EQ(read_draft_text(*read_file(persona_ / kDraftsFolder / (draft->id + ".json")))->subject, "Тема");
}

// Threads can be kept apart by a lock in memory; two processes need one that both of them see.
// With 40 cycles on each side, 80 attachments must be left.
TEST_F(MailDrafts, ChangeCyclesOfTwoProcessesLoseNoChange) {
  auto draft = create_draft(persona_, input());
  ASSERT_TRUE(draft);
  constexpr int kCycles = 40;
  // Returns a bool and asserts nothing, because a failed check in the child would not reach the
  // parent's test result.
  auto cycles = [&](const std::string& mark) {
    for (int i = 0; i < kCycles; ++i) {
      auto changed = update_draft(persona_, draft->id, [&](MailDraft& d) {
        d.attachments.push_back(mark + std::to_string(i));
        return ok();
      });
      if (!changed) return false;
    }
    return true;
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit skips destructors and exit handlers, so the child neither tears down the workspace the
  // parent still uses nor goes on with the other tests. Its exit code is its only report.
  if (child == 0) ::_exit(cycles("child:") ? 0 : 1);  // stands in for the office tool server
  const bool parent_ok = cycles("parent:");
  int status = 0;
  // The child is waited for before parent_ok is checked. A failing assert leaves the test at once,
  // and the child would otherwise still be writing to the workspace.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(parent_ok);
  // Both parts are needed: WEXITSTATUS means something only for a child that exited by itself and
  // was not ended by a signal.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto stored = read_draft_text(*read_file(persona_ / kDraftsFolder / (draft->id + ".json")));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->attachments.size(), size_t{2 * kCycles});
}

}  // namespace
}  // namespace tolva::mail
