// The busy retry around the memory engine's batch ingest: attempts, waits and results against a
// scripted engine stand-in.
#include "actions/ingest_retry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "recording_memory.h"

namespace tolva::actions {
namespace {

using std::chrono::milliseconds;
using testing::RecordingMemory;

// Checks how ingest retries while the database is busy, using scripted answers and recorded waits.
// The first test pins the starting delay taken from the process id. The parameterised test then
// runs each script through ingest_with_busy_retry and compares the calls made, the waits between
// them and the final count or error. The expected delays are 35 ms plus the remainder of the id
// divided by 19: 18 gives 53, 19 wraps to 35 and 20 gives 36.
TEST(BusyDelay, FirstWaitIsSpreadByProcessId) {
  const std::pair<uint32_t, int> cases[] = {{0, 35}, {19, 35}, {38, 35}, {18, 53}, {37, 53}, {20, 36}};
  for (auto [pid, expected] : cases) EXPECT_EQ(first_busy_delay(pid), milliseconds(expected)) << pid;
}

vemora::RawTurn sample_turn() {
  vemora::RawTurn t;
  t.source_ref = "shell_action:e1";
  t.channel = "tolva-app";
  t.kind = "shell.action";
  t.text = "[цепочка d] [codex #1] ls() -> ok: ";
  return t;
}

// Numbering the errors from 1 lets a case prove which attempt's text is returned.
std::deque<RecordingMemory::Answer> busy_answers(size_t n, const std::string& text) {
  std::deque<RecordingMemory::Answer> out;
  for (size_t i = 1; i <= n; ++i) out.emplace_back(text + " (attempt " + std::to_string(i) + ")");
  return out;
}

// The result holds either the expected count or the expected error text; waits_ms has one entry
// fewer than calls, as no wait follows the last attempt.
struct RetryCase {
  const char* name;
  std::deque<RecordingMemory::Answer> script;
  uint32_t pid;
  size_t calls;
  std::vector<int> waits_ms;
  std::variant<size_t, std::string> result;
};

class IngestWithBusyRetry : public ::testing::TestWithParam<RetryCase> {};

TEST_P(IngestWithBusyRetry, AttemptsWaitsAndResult) {
  const RetryCase& c = GetParam();
  RecordingMemory memory(c.script);
  std::vector<milliseconds> waits;
  auto result = ingest_with_busy_retry(memory, sample_turn(), testing::recorded_pacing(c.pid, waits));

  // Asserted first, so a wrong number of attempts stops the test before the details are compared.
  ASSERT_EQ(memory.calls.size(), c.calls);
  for (const auto& call : memory.calls) {
    EXPECT_EQ(call.source_kind, "session");
    // An assertion rather than an expectation, because the next line indexes the first turn.
    ASSERT_EQ(call.turns.size(), 1u);
    EXPECT_EQ(call.turns[0].source_ref, "shell_action:e1");
  }
  std::vector<milliseconds> expected_waits;
  for (int w : c.waits_ms) expected_waits.emplace_back(w);
  EXPECT_EQ(waits, expected_waits);
  if (const auto* count = std::get_if<size_t>(&c.result)) {
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, *count);
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), std::get<std::string>(c.result));
  }
}

// Each wait grows by 35 ms: id 18 starts at 53, then 88, up to 53 + 6 × 35 = 263 before the eighth
// and last attempt. Only texts with a busy marker are retried, and the match is case-sensitive, so
// "Database Is Locked" ends after one call. A different error after a busy one also ends the run
// and is the one reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, IngestWithBusyRetry,
    ::testing::Values(
        RetryCase{"success_at_once", {size_t{3}}, 5, 1, {}, size_t{3}},
        RetryCase{"locked_on_every_attempt", busy_answers(8, "ingest: database is locked"), 18, 8,
                  {53, 88, 123, 158, 193, 228, 263}, std::string("ingest: database is locked (attempt 8)")},
        RetryCase{"sqlite_busy_marker", busy_answers(8, "step: SQLITE_BUSY"), 0, 8, {35, 70, 105, 140, 175, 210, 245},
                  std::string("step: SQLITE_BUSY (attempt 8)")},
        RetryCase{"missing_table_fails_at_once", {std::string("no such table: nodes")}, 0, 1, {},
                  std::string("no such table: nodes")},
        RetryCase{"marker_case_matters", {std::string("Database Is Locked")}, 0, 1, {}, std::string("Database Is Locked")},
        RetryCase{"busy_then_success", {std::string("database is locked"), size_t{1}}, 19, 2, {35}, size_t{1}},
        RetryCase{"busy_then_other_error", {std::string("database is locked"), std::string("disk I/O error")}, 1, 2,
                  {36}, std::string("disk I/O error")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolva::actions
