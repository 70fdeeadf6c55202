// Action activity tracking: executors from provider ids, tool events into journal rows, and a real
// agent turn (the Codex provider over a stand-in `codex` program) journalled under its executor.
#include "actions/tracker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agents/cli_providers.h"
#include "recording_memory.h"
#include "support/temp_workspace.h"

namespace tolva::actions {
namespace {

using namespace std::chrono;
using providers::ToolCall;
using providers::ToolResult;
using testing::RecordingMemory;
using tolva::testing::TempWorkspace;

const TimePoint kStart = sys_days{2025y / 3 / 9} + 7h;
// Sequences and event ids are checked against this value. The clock stands still within a test,
// yet the first call gets kStartMs + 1 and the second kStartMs + 2.
const int64_t kStartMs = duration_cast<milliseconds>(kStart.time_since_epoch()).count();

TEST(ActionExecutor, FromProviderId) {
  // Ids are trimmed and compared without case, and an unlisted id keeps the part before its colon.
  // The near misses matter: "dsh" means deepseek only as the whole id, so "dsh:x" stays dsh, and
  // "claud" and "zazedo2" match no known name. An empty name becomes unknown.
  const std::pair<const char*, ActionExecutor> cases[] = {
      {"  ClAuDe-Code  ", ActionExecutor::named("claude")},
      {"claude:opus", ActionExecutor::named("claude")},
      {"claud", ActionExecutor::named("claud")},
      {"Codex", ActionExecutor::named("codex")},
      {"devin-cli", ActionExecutor::named("devin")},
      {"agy", ActionExecutor::gemma()},
      {"GEMINI-2.5", ActionExecutor::gemma()},
      {"deepseek:deepseek-chat", ActionExecutor::named("deepseek")},
      {"dsh", ActionExecutor::named("deepseek")},
      {"dsh:x", ActionExecutor::named("dsh")},
      {"matcher", ActionExecutor::matcher()},
      {"zazedo", ActionExecutor::zazedo()},
      {"zazedo2", ActionExecutor::named("zazedo2")},
      {"OpenAI:gpt-4o", ActionExecutor::named("openai")},
      {"", ActionExecutor::named("unknown")},
      {":model", ActionExecutor::named("unknown")},
  };
  for (const auto& [id, expected] : cases) {
    ActionExecutor got = ActionExecutor::from_provider_id(id);
    EXPECT_EQ(got, expected) << id;
    // The text is compared as well as the value because it is what the journal row stores as
    // executor.
    EXPECT_EQ(got.text(), expected.text()) << id;
  }
  EXPECT_EQ(ActionExecutor::gemma().text(), "gemma");
  EXPECT_EQ(ActionExecutor::matcher().text(), "matcher");
  EXPECT_EQ(ActionExecutor::zazedo().text(), "zazedo");
}

class TrackerTest : public ::testing::Test {
 protected:
  // Trackers opened here share the dialog and the folder, so a second one continues on the journal
  // file of the first.
  ActionActivityTracker open_tracker(const std::string& request_id, ActionExecutor executor) {
    auto t = ActionActivityTracker::open(ws_.path("memory"), "dlg", request_id, std::move(executor), clock_);
    EXPECT_TRUE(t) << t.error();
    return std::move(*t);
  }
  // The rows are a copy taken at the time of the call, so it has to be called again after further
  // activity.
  std::vector<ShellActionRecord> rows(ActionActivityTracker& t) {
    auto all = t.journal().all_records();
    EXPECT_TRUE(all) << all.error();
    return *all;
  }

  TempWorkspace ws_;
  ManualClock clock_{kStart};
};

TEST_F(TrackerTest, CallsAndResultsBecomeQueuedRows) {
  auto t = open_tracker("req-1", ActionExecutor::named("codex"));
  // The call's summary and its arguments are joined with a space into safe_params, and the secret
  // inside the JSON argument is masked there.
  t.on_activity(ToolCall{"c1", "Bash", "ls", R"({"command":"ls --token abc"})"});
  // A thought is not an action, so it must neither add a row nor use up a sequence number.
  t.on_activity(providers::Thought{"думаю"});
  t.on_activity(ToolCall{"c2", "Read", "notes", "notes.txt"});
  // The results arrive in the opposite order to the calls, so they can only be matched by call id.
  t.on_activity(ToolResult{"c2", "Read", "password=hunter2", false});
  t.on_activity(ToolResult{"c1", "Bash", "a b", true});

  auto r = rows(t);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].event_id, "req-1-" + std::to_string(kStartMs + 1));
  EXPECT_EQ(r[0].dialog_seq, kStartMs + 1);
  EXPECT_EQ(r[1].event_id, "req-1-" + std::to_string(kStartMs + 2));
  EXPECT_EQ(r[1].dialog_seq, kStartMs + 2);
  EXPECT_EQ(r[0].request_id, "req-1");
  EXPECT_EQ(r[0].dialog_id, "dlg");
  EXPECT_EQ(r[0].command_id, "Bash");
  EXPECT_EQ(r[0].command_version, "1.0");
  EXPECT_EQ(r[0].executor, "codex");
  EXPECT_EQ(r[0].safe_params, R"(ls {"command":"ls --token [REDACTED]"})");
  EXPECT_EQ(r[0].status, "ok");
  EXPECT_EQ(r[0].outcome, "a b");
  EXPECT_EQ(r[1].status, "error");
  // Here the key is masked along with its value, so nothing of "password=hunter2" remains.
  EXPECT_EQ(r[1].outcome, "[REDACTED]");
  EXPECT_EQ(t.journal().pending_deliveries()->size(), 2u);

  RecordingMemory memory({size_t{1}});
  auto delivered = t.finish_and_deliver(memory);
  ASSERT_TRUE(delivered) << delivered.error();
  EXPECT_EQ(*delivered, 1u);
  ASSERT_EQ(memory.calls.size(), 1u);
  EXPECT_EQ(memory.calls[0].turns[0].author_id, "codex");
  EXPECT_EQ(memory.calls[0].turns[0].session_ref, "dlg");
}

TEST_F(TrackerTest, ResultsWithoutARecordedIntentChangeNothing) {
  {
    // Another journal already holds the event id the tracker will choose for its first call.
    auto other = ShellActionJournal::open(ws_.path("memory/actions.db"), clock_);
    ASSERT_TRUE(other);
    // The id can be predicted because the clock is fixed: request id, a dash, then kStartMs + 1.
    ASSERT_TRUE(other->record_intent("req-2-" + std::to_string(kStartMs + 1), "req-0", "x", 1, "ls", "1.0", "gemma", ""));
    // The finished outcome keeps recovery away from this row and serves as the witness: any stray
    // write to it would replace "kept".
    ASSERT_TRUE(other->record_outcome("req-2-" + std::to_string(kStartMs + 1), true, "kept"));
  }
  auto t = open_tracker("req-2", ActionExecutor::gemma());
  t.on_activity(ToolCall{"c1", "Bash", "ls", ""});  // its intent fails: the id is taken
  // The event id exists in the journal, but it belongs to another request. If the tracker passed
  // this result on after its failed intent, it would overwrite that row.
  t.on_activity(ToolResult{"c1", "Bash", "overwritten?", false});
  t.on_activity(ToolResult{"never-seen", "Bash", "x", true});

  auto r = rows(t);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].request_id, "req-0");
  EXPECT_EQ(r[0].status, "ok");
  EXPECT_EQ(r[0].outcome, "kept");
}

TEST_F(TrackerTest, RepeatedCallIdKeepsTheLaterIntentAndTheNextOpenFlagsTheFirst) {
  {
    auto t = open_tracker("req-3", ActionExecutor::named("claude"));
    t.on_activity(ToolCall{"same", "Bash", "one", ""});
    // The second call takes over the call id, so the result below completes the second row and the
    // first stays at "intent".
    t.on_activity(ToolCall{"same", "Bash", "two", ""});
    t.on_activity(ToolResult{"same", "Bash", "done", true});
    auto r = rows(t);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].status, "intent");
    EXPECT_EQ(r[1].status, "ok");
  }
  // The earlier rows hold kStartMs + 1 and kStartMs + 2. A second on the clock puts the next
  // request's numbers beyond both.
  clock_.advance(1s);
  // Opening a tracker runs the recovery itself, so the abandoned first row is flagged without a
  // separate call.
  auto next = open_tracker("req-4", ActionExecutor::named("claude"));
  auto r = rows(next);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].status, "needs_check");
  EXPECT_EQ(r[0].outcome, std::string(kRecoveryNote));
  EXPECT_EQ(r[1].status, "ok");
  // A later request's sequence starts past every earlier one.
  next.on_activity(ToolCall{"n", "Read", "x", ""});
  EXPECT_GT(rows(next)[2].dialog_seq, r[1].dialog_seq);
}

TEST_F(TrackerTest, UnopenableDirectoryGivesTheJournalError) {
  // A plain file takes the place of the journal's folder, so the open fails and the tracker hands
  // on the journal's error unchanged.
  ws_.write("file", "x");
  auto t = ActionActivityTracker::open(ws_.path("file"), "dlg", "req-5", ActionExecutor::gemma(), clock_);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "Not a directory");
}

// A whole agent turn: the Codex provider runs a stand-in `codex` that reports two commands; the
// provider's activity events reach the tracker through the sink, as the turn runner wires it.
TEST_F(TrackerTest, AgentTurnIsJournalledUnderItsProvidersExecutor) {
  // The script reads all of its input before it prints, so the provider can finish writing the
  // prompt. Passing the JSON through '%s' keeps its backslashes intact. The item ids pair each
  // start with its completion.
  fs::path program = ws_.write("bin/codex", R"(#!/bin/sh
cat > /dev/null
printf '%s\n' '{"type":"item.started","item":{"id":"i1","type":"command_execution","command":"curl -H Authorization: Bearer abc123 https://example.invalid"}}'
printf '%s\n' '{"type":"item.completed","item":{"id":"i1","type":"command_execution","aggregated_output":"{\"token\":\"t-1\",\"n\":2}","exit_code":0}}'
printf '%s\n' '{"type":"item.started","item":{"id":"i2","type":"command_execution","command":"false"}}'
printf '%s\n' '{"type":"item.completed","item":{"id":"i2","type":"command_execution","aggregated_output":"","exit_code":1}}'
printf '%s\n' '{"type":"item.completed","item":{"id":"m","type":"agent_message","text":"готово"}}'
)");
  fs::permissions(program, fs::perms(0755));
  agents::CliOptions options;
  // Only "codex" is found, and always as the script above, so a real installation on the machine
  // is never started.
  options.locate = [program](std::string_view name) -> std::optional<fs::path> {
    if (name == "codex") return program;
    return std::nullopt;
  };
  agents::CodexCliProvider provider(std::nullopt, options);

  // A std::function needs a callable that can be copied, so the sink captures a shared pointer to
  // this struct. The test reads the same tracker through it after the turn.
  struct Shared {
    explicit Shared(ActionActivityTracker t) : tracker(std::move(t)) {}
    std::mutex lock;
    ActionActivityTracker tracker;
  };
  auto tracker = open_tracker("req-6", ActionExecutor::from_provider_id("codex"));
  auto shared = std::make_shared<Shared>(std::move(tracker));
  provider.set_activity_sink(std::make_shared<const std::function<void(const providers::ProviderActivity&)>>(
      [shared](const providers::ProviderActivity& event) {
        // The lock keeps events from entering the tracker together, whichever thread the provider
        // calls the sink on.
        std::lock_guard guard(shared->lock);
        shared->tracker.on_activity(event);
      }));
  auto answer = provider.complete_stream("", "покажи", [](std::string_view) {});
  ASSERT_TRUE(answer) << answer.error();

  std::lock_guard guard(shared->lock);
  auto r = rows(shared->tracker);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].executor, "codex");
  // The command id is the item type from the JSON events, not the command line, which goes into
  // the parameters.
  EXPECT_EQ(r[0].command_id, "command_execution");
  // Only the absence of the secret is checked, which leaves the exact masked form of the command
  // line open.
  EXPECT_EQ(r[0].safe_params.find("abc123"), std::string::npos) << r[0].safe_params;
  EXPECT_EQ(r[0].status, "ok");
  // The JSON outcome is written out again with sorted keys, so n comes before token although the
  // script printed token first.
  EXPECT_EQ(r[0].outcome, R"({"n":2,"token":"[REDACTED]"})");
  // The second command ends with exit code 1, and that alone makes it an error, since its output
  // is empty.
  EXPECT_EQ(r[1].status, "error");
  RecordingMemory memory;
  ASSERT_TRUE(shared->tracker.finish_and_deliver(memory));
  ASSERT_EQ(memory.calls.size(), 1u);
  EXPECT_EQ(memory.calls[0].turns[0].author_id, "codex");
}

}  // namespace
}  // namespace tolva::actions
