// The permission gate called directly: how each prompt ends, the events it sends, and the
// replies that find no prompt.
#include <chrono>
#include <latch>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "app/permission_gate.h"

namespace tolva::shell {
namespace {

using namespace std::chrono_literals;

// Drives await_permission_decision with a fixed prompt and checks how it ends: by a reply, a mass
// denial, removal of its entry, the end of its turn, or the timeout. The tests act through the
// event callback, which runs once the prompt is registered, so a reply made from it finds its
// entry in PendingPermissions. An opened prompt sends a request event, then a result event, and
// leaves nothing in senders. One refused on entry, for a duplicate id or a stopped turn, sends
// neither. Where two threads take part, a latch released by the request event orders them instead
// of a sleep.
providers::PermissionPrompt sample_prompt() {
  providers::PermissionPrompt prompt;
  prompt.tool = "bash";
  prompt.kind = "execute";
  prompt.call_id = "call-7";
  prompt.server = "office";
  prompt.title = "Запустить";
  prompt.input = "rm -rf ~/tmp";
  prompt.input_bytes = 12;
  prompt.input_truncated = true;
  return prompt;
}

// The error of a reply, or "" when it found its prompt.
std::string reply_error(PendingPermissions& pending, const std::string& id, bool allow) {
  auto done = permission_reply(pending, id, allow);
  return done ? std::string() : done.error();
}

// One row: the action that ends the prompt and the decision it must give. reason is only a view,
// so a row needs text that outlives the table, such as a string literal.
struct EndCase {
  const char* name;
  // What happens right after the request event was sent, before the gate waits.
  std::function<void(PendingPermissions&, const std::string& id, std::stop_source& turn_over)> on_request;
  bool allowed;
  std::string_view reason;
};

// Each row acts from inside the request event, before the gate waits. An answer given that early
// has to be kept for the wait to find; if it were lost, the row would run out its 50 ms and report
// "timeout".
TEST(PermissionGate, EachWayAPromptEndsGivesItsReasonAndBothEvents) {
  const std::vector<EndCase> cases = {
      {"reply allow",
       [](PendingPermissions& p, const std::string& id, std::stop_source&) { resolve_permission_reply_map(p, id, true); },
       true, "allowed"},
      {"reply deny",
       [](PendingPermissions& p, const std::string& id, std::stop_source&) { resolve_permission_reply_map(p, id, false); },
       false, "denied"},
      {"window closed",
       [](PendingPermissions& p, const std::string&, std::stop_source&) { deny_all_pending_permissions(p); }, false,
       "denied"},
      {"entry removed", [](PendingPermissions& p, const std::string& id, std::stop_source&) {
         // The callback takes the same mutex as the gate, so the gate must not hold it while
         // sending an event. Erasing the entry gives no answer, which has to read as
         // "disconnected" and not as "denied".
         std::lock_guard lock(p.mutex);
         p.senders.erase(id);
       },
       false, "disconnected"},
      // The asking turn has ended: the prompt is gone as soon as the stop returns.
      {"turn ended", [](PendingPermissions& p, const std::string& id, std::stop_source& turn_over) {
         // request_stop runs the registered stop callbacks on this thread before it returns, so
         // the entry can be checked right after it. The lock comes second because a callback that
         // needs the mutex would otherwise block on it.
         turn_over.request_stop();
         std::lock_guard lock(p.mutex);
         EXPECT_EQ(p.senders.count(id), 0u) << "the prompt stays open after its turn ended";
       },
       false, "disconnected"},
      {"no answer", [](PendingPermissions&, const std::string&, std::stop_source&) {}, false, "timeout"},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    PendingPermissions pending;
    // A stopped source cannot be reset, so each row needs its own; a shared one would have every
    // row after "turn ended" refused on entry.
    std::stop_source turn_over;
    std::vector<nlohmann::ordered_json> events;
    auto decision = await_permission_decision(
        pending, sample_prompt(), "perm-1", 50ms,
        [&](const nlohmann::ordered_json& event) {
          events.push_back(event);
          // The event is stored first, so a size of 1 means the request event. Without this test
          // the action would run again on the result event.
          if (events.size() == 1) c.on_request(pending, "perm-1", turn_over);
        },
        turn_over.get_token());
    EXPECT_EQ(decision.allowed, c.allowed);
    EXPECT_EQ(decision.reason, c.reason);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["t"], "permission_request");
    // Parsing and dumping the expected text gives both sides the same formatting, while
    // ordered_json keeps the key order under test. The deny row expects allowed false, id
    // "perm-1", reason "denied" and t "permission_result", in that order.
    EXPECT_EQ(events[1].dump(), nlohmann::ordered_json::parse(R"({"allowed":)" + std::string(c.allowed ? "true" : "false") +
                                                              R"(,"id":"perm-1","reason":")" + std::string(c.reason) +
                                                              R"(","t":"permission_result"})")
                                    .dump());
    EXPECT_TRUE(pending.senders.empty()) << "the prompt stays open after it ended";
    EXPECT_EQ(reply_error(pending, "perm-1", true), kPermissionNotFound);
  }
}

// Comparing the whole dump pins key names, order and value types at once; 30s must come out as the
// number 30000.
TEST(PermissionGate, RequestEventCarriesThePromptInAlphabeticalKeys) {
  auto event = permission_request_event(sample_prompt(), "perm-9", 30s);
  EXPECT_EQ(event.dump(),
            R"({"call_id":"call-7","id":"perm-9","input":"rm -rf ~/tmp","input_bytes":12,"input_missing":false,)"
            R"("input_truncated":true,"kind":"execute","server":"office","t":"permission_request",)"
            R"("timeout_ms":30000,"title":"Запустить","tool":"bash"})");
  providers::PermissionPrompt without_server = sample_prompt();
  without_server.server.reset();
  EXPECT_TRUE(permission_request_event(without_server, "x", 1s)["server"].is_null());

  // The timeout is cut down to whole milliseconds, not rounded: 2s plus 999'999ns is 2000.999999
  // ms and gives 2000, while one nanosecond more gives 2001.
  const std::vector<std::pair<std::chrono::nanoseconds, uint64_t>> timeouts = {
      {30s, 30000}, {1500ms, 1500}, {2s + 999'999ns, 2000}, {2s + 1'000'000ns, 2001}, {0s, 0}};
  for (const auto& [timeout, millis] : timeouts) {
    EXPECT_EQ(permission_request_event(sample_prompt(), "x", timeout)["timeout_ms"], millis);
  }
}

// One thread keeps "perm-dup" open while the test thread asks with the same id. The later reply
// must still reach the first prompt, which shows that the second call did not replace its entry.
TEST(PermissionGate, DuplicateIdCollidesWithoutEventsAndLeavesTheOpenPromptAnswerable) {
  PendingPermissions pending;
  std::latch opened(1);
  PermissionDecision first;
  std::thread waiter([&] {
    first = await_permission_decision(pending, sample_prompt(), "perm-dup", 30s, [&](const nlohmann::ordered_json& e) {
      // Only the request event may count down: the result event also comes through here, and
      // taking a latch below zero is undefined.
      if (e["t"] == "permission_request") opened.count_down();
    });
  });
  // Without this wait the second call could register first, and the collision would land on the
  // other thread.
  opened.wait();
  int events = 0;
  auto second = await_permission_decision(pending, sample_prompt(), "perm-dup", 30s,
                                          [&](const nlohmann::ordered_json&) { ++events; });
  EXPECT_FALSE(second.allowed);
  EXPECT_EQ(second.reason, "collision");
  EXPECT_EQ(events, 0);

  EXPECT_TRUE(permission_reply(pending, "perm-dup", true));
  // first is written by the waiter without a lock, so it may be read only after the join.
  waiter.join();
  EXPECT_EQ(first.reason, "allowed");
  EXPECT_EQ(reply_error(pending, "perm-dup", true), kPermissionNotFound) << "second reply";
}

// The reply may arrive before or after the gate starts waiting, and both orders must give
// "denied". A lost wake-up would show as "timeout" after 30 seconds.
TEST(PermissionGate, ReplyFromAnotherThreadWakesTheWaitingTurn) {
  PendingPermissions pending;
  std::latch opened(1);
  std::thread replier([&] {
    opened.wait();
    EXPECT_TRUE(permission_reply(pending, "perm-t", false));
  });
  auto decision = await_permission_decision(pending, sample_prompt(), "perm-t", 30s, [&](const nlohmann::ordered_json& e) {
    if (e["t"] == "permission_request") opened.count_down();
  });
  replier.join();
  EXPECT_EQ(decision.reason, "denied");
}

TEST(PermissionGate, TheEndOfTheTurnWithdrawsItsPromptFromAnotherThreadAndRefusesLaterOnes) {
  PendingPermissions pending;
  std::stop_source turn_over;
  std::latch opened(1);
  std::thread turn_end([&] {
    opened.wait();
    turn_over.request_stop();
    // Once request_stop has returned, an allow must find nothing, so a turn that is over cannot be
    // granted permission late.
    EXPECT_EQ(reply_error(pending, "perm-w", true), kPermissionNotFound);
  });
  std::vector<nlohmann::ordered_json> events;
  auto decision = await_permission_decision(
      pending, sample_prompt(), "perm-w", 30s,
      [&](const nlohmann::ordered_json& e) {
        events.push_back(e);
        if (e["t"] == "permission_request") opened.count_down();
      },
      turn_over.get_token());
  turn_end.join();
  EXPECT_EQ(decision.reason, "disconnected");
  EXPECT_FALSE(decision.allowed);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["reason"], "disconnected");

  // A hook that asks once the turn is over is refused with no prompt shown.
  events.clear();
  // The token is already stopped on entry. Unlike a prompt withdrawn while open, this call sends
  // no result event either.
  decision = await_permission_decision(
      pending, sample_prompt(), "perm-late", 30s, [&](const nlohmann::ordered_json& e) { events.push_back(e); },
      turn_over.get_token());
  EXPECT_FALSE(decision.allowed);
  EXPECT_EQ(decision.reason, "disconnected");
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(pending.senders.empty());
}

TEST(PermissionGate, RepliesWithoutAnOpenPrompt) {
  PendingPermissions pending;
  EXPECT_FALSE(resolve_permission_reply_map(pending, "never", true));
  // The wording is spelled out here, where the other tests compare with kPermissionNotFound.
  EXPECT_EQ(reply_error(pending, "never", false), "запрос разрешения не найден или истёк");
  deny_all_pending_permissions(pending);  // nothing open: nothing happens
  EXPECT_TRUE(pending.senders.empty());
}

}  // namespace
}  // namespace tolva::shell
