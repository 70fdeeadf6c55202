// A summoned persona with an open session for turn tests, a provider that answers from a script
// and records what it was asked, and readers of what a turn leaves behind: the journal, the
// memory nodes, the tab filing and the taint ledger.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "providers/model_provider.h"
#include "session/session.h"
#include "session/turn.h"
#include "session_fixture.h"

namespace tolva::session::testing {

// Answers from a queue of results (an empty queue answers "ответ"); streamed answers come in
// pieces of 6 characters. `pieces_before_failure` is streamed before a scripted error.
class ScriptedModel final : public providers::ModelProvider {
 public:
  struct Call {
    std::string system;
    std::string user;
    bool streamed = false;
  };

  explicit ScriptedModel(std::deque<Result<std::string>> answers = {}) : answers_(std::move(answers)) {}

  Result<std::string> complete(std::string_view system, std::string_view user) const override;
  bool is_echo() const override { return false; }
  Result<std::string> complete_stream(std::string_view system, std::string_view user,
                                      const providers::DeltaCallback& on_delta) const override;

  mutable std::deque<Result<std::string>> answers_;
  mutable std::vector<Call> calls;
  std::string pieces_before_failure;

 private:
  Result<std::string> next(std::string_view system, std::string_view user, bool streamed) const;
};

// A memory that answers recall from a function of the test and keeps the queries it was asked.
class ScriptedMemory final : public vemora::MemoryEngine {
 public:
  vemora::RecallPacket recall(const vemora::RecallQuery& query) override;

  std::function<std::vector<vemora::Hit>(const vemora::RecallQuery&)> answer;
  std::vector<vemora::RecallQuery> queries;
};

struct NodeRow {
  int64_t id = 0;
  std::string kind;
  std::string text;
  std::string source_kind;
  std::string source_ref;
};

class TurnTest : public SessionTest {
 protected:
  void SetUp() override;

  Session& session() { return *session_; }
  // Closes the session (sealing the vault) and opens a new one on the persona; it recalls from
  // memory_.
  void reopen();
  // A turn that must succeed, committed at once; the count stored.
  Turn turn_ok(const providers::ModelProvider& provider, const std::string& question);
  size_t commit_ok(PendingIngest pending);

  std::vector<journal::JournalEntry> journal() const;
  // The entries written after the summoning's.
  std::vector<journal::JournalEntry> turn_entries() const;
  std::vector<NodeRow> nodes() const;
  // (node_id, topic_no) of each filed node, by node id.
  std::vector<std::pair<int64_t, int64_t>> filing() const;
  // Runs SQL on memory.db through a connection of the test's own.
  void exec_sql(const std::string& sql) const;

  ScriptedMemory memory_;
  bool lend_memory_ = true;  // false: turns recall from the memory engine itself
  std::optional<Session> session_;
};

}  // namespace tolva::session::testing
