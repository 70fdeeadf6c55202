// The link commands through tolva-command-driver, as the page calls them: sending, polling and
// acknowledging envelopes of the active persona, a persona switch between them, and syncs with a
// loopback fake hub once the window's session holds the memory open.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "agent_link/envelope.h"
#include "agent_link/mailbox.h"
#include "command_driver/seed_root.h"
#include "common/files.h"
#include "harness/taint_ledger.h"
#include "shell_fixture.h"
#include "support/fake_http_server.h"

namespace tolva::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::DriverProcess;
using testing::SeededRoot;
using tolva::testing::FakeHttpServer;
using tolva::testing::Reply;
using tolva::testing::ScopedEnv;

// Each "ж" takes two bytes in UTF-8, so cyrillic(280) is 280 characters but 560 bytes. A limit
// counted in bytes would reject it.
std::string cyrillic(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += "ж";
  return out;
}

// Members are constructed in declaration order and destroyed in reverse, so the seeded root, the
// fake hub and the token variable exist before driver_ is constructed and outlive it. Keep driver_
// after them.
class LinkCommandsTest : public ::testing::Test {
 protected:
  // The counter is raised before use, so the first call carries 1 and later calls through either
  // helper get a fresh number.
  json ok(const std::string& cmd, const json& args = json::object()) { return driver_.ok(cmd, args, ++id_); }
  std::string err(const std::string& cmd, const json& args) { return driver_.err(cmd, args, ++id_); }
  fs::path box(const fs::path& persona) const { return persona / "a2a"; }

  SeededRoot seeded_;
  FakeHttpServer hub_;
  ScopedEnv token_{"TOLVA_A2A_TOKEN", "hub-token"};
  DriverProcess driver_{seeded_.root()};
  int id_ = 0;
};

TEST_F(LinkCommandsTest, SendPollAndAcknowledge) {
  const fs::path vela = seeded_.persona();
  EXPECT_EQ(ok("tolva_a2a_poll"), json::array()) << "a persona that never used the link";
  EXPECT_TRUE(fs::is_directory(box(vela)));

  // Blanks alone count as an empty recipient, so the required-field error comes back although "to"
  // was given.
  EXPECT_EQ(err("tolva_a2a_send", {{"to", "   "}, {"kind", "task"}, {"summary", "s"}, {"body", nullptr}}),
            "поля id, from и to в A2A-конверте обязательны");
  EXPECT_EQ(err("tolva_a2a_send", {{"to", "peer"}, {"kind", "task"}, {"summary", cyrillic(281)}, {"body", 1}}),
            "summary A2A-конверта превышает 280 символов");
  // Both refusals happen before anything is written: not even an empty outbox is left behind.
  EXPECT_FALSE(fs::exists(box(vela) / "outbox.jsonl"));
  // This sits exactly on the limit of 280 characters, one below the refused 281. The padded
  // recipient is stored trimmed, as the outbox check below shows.
  json id = ok("tolva_a2a_send", {{"to", " peer "}, {"kind", "task"}, {"summary", cyrillic(280)}, {"body", {1, "два"}}});
  ASSERT_TRUE(id.is_string());
  auto outbox = agent_link::A2aBox::read_jsonl(box(vela) / "outbox.jsonl");
  ASSERT_TRUE(outbox && outbox->size() == 1u);
  EXPECT_EQ(outbox->front().id, id.get<std::string>());
  // The call passes no sender; the command fills in the persona's name.
  EXPECT_EQ(outbox->front().from, "Вела");
  EXPECT_EQ(outbox->front().to, "peer");
  EXPECT_EQ(outbox->front().body, json::parse(R"([1,"два"])"));

  // The test process puts these envelopes straight into the box while the driver is running, so
  // the next poll has to pick up what another process stored.
  auto inbox = *agent_link::A2aBox::open(vela, false);
  for (const char* in_id : {"in-1", "in-2"}) {
    ASSERT_TRUE(inbox.receive_inbox(
        agent_link::A2aEnvelope{1, in_id, "peer", "Вела", "task", "s", nullptr, "2025-03-09T07:05:41+00:00"}));
  }
  json unread = ok("tolva_a2a_poll");
  ASSERT_EQ(unread.size(), 2u);
  EXPECT_EQ(unread[0], json::parse(R"({"v":1,"id":"in-1","from":"peer","to":"Вела","kind":"task","summary":"s",)"
                                   R"("body":null,"created_at":"2025-03-09T07:05:41+00:00"})"));
  EXPECT_EQ(ok("tolva_a2a_ack", {{"id", "in-1"}}), nullptr);
  // Acknowledging the same id again succeeds and adds nothing: acked.txt still holds a single
  // "in-1" line.
  EXPECT_EQ(ok("tolva_a2a_ack", {{"id", "in-1"}}), nullptr);
  EXPECT_EQ(ok("tolva_a2a_poll").size(), 1u);
  EXPECT_EQ(*tolva::read_file(box(vela) / "acked.txt"), "in-1\n");

  // The commands follow the active persona.
  auto anna = tolva::testing::seed_standalone_root(seeded_.root(), "anna");
  ASSERT_TRUE(anna) << anna.error();
  ok("tolva_switch_persona", {{"id", "anna"}});
  // "in-2" is still unread in the first persona's box, so an empty answer shows that the poll
  // moved to the new persona.
  EXPECT_EQ(ok("tolva_a2a_poll"), json::array());
  ASSERT_TRUE(agent_link::A2aBox::open(*anna, false)
                  ->receive_inbox(agent_link::A2aEnvelope{1, "for-anna", "peer", "anna", "", "", nullptr, "t"}));
  EXPECT_EQ(ok("tolva_a2a_poll").at(0)["id"], "for-anna");
}

TEST_F(LinkCommandsTest, SyncReportsOnlyForAnEnabledLinkWithTheMemoryOpen) {
  const fs::path vela = seeded_.persona();
  EXPECT_EQ(ok("tolva_a2a_sync"), nullptr) << "no link configuration";
  const std::string config =
      R"({"enabled":true,"hub_url":")" + hub_.url() + R"(","handle":"vela-h","session_tag":"tag-1"})";
  ASSERT_TRUE(create_private_dir(box(vela)));
  ASSERT_TRUE(write_file_atomic(box(vela) / "config.json", config));
  // Before the window's session opens the memory it stays sealed: nothing is pulled.
  EXPECT_EQ(ok("tolva_a2a_sync"), nullptr);
  // Sync answers null both without a configuration and with sealed memory, so the request count is
  // what shows that the hub was not contacted.
  EXPECT_EQ(hub_.request_count(), 0u);

  // The event id 7 comes back twice below: as the cursor 7 in the report and in the envelope id
  // "seq-7".
  hub_.reply("GET", "/a2a/stream",
             Reply::sse({"event: task\nid: 7\ndata: {\"from\":\"peer\",\"to\":\"Вела\",\"text\":\"привет\"}\n\n"}));
  hub_.reply("POST", "/a2a/rpc", Reply::json(200, R"({"result":{}})"));
  ok("tolva_init");
  ok("tolva_a2a_send", {{"to", "peer"}, {"kind", "report"}, {"summary", "готово"}, {"body", nullptr}});
  json report = ok("tolva_a2a_sync");
  ASSERT_TRUE(report.is_object()) << report.dump();
  // One envelope went each way and ingested is 2, yet the ledger checked below names just the
  // incoming one as a source.
  EXPECT_EQ(report, json::parse(R"({"received":1,"sent":1,"ingested":2,"cursor":7,"session_tag":"tag-1"})"));
  json unread = ok("tolva_a2a_poll");
  ASSERT_EQ(unread.size(), 1u);
  EXPECT_EQ(unread[0]["id"], "seq-7");
  auto ledger = harness::load_ledger_raw(vela);
  ASSERT_TRUE(ledger && *ledger);
  EXPECT_EQ((*ledger)->source_refs, (std::vector<std::string>{"a2a:in:seq-7"}));

  // A second sync finds nothing new and delivers nothing twice.
  EXPECT_EQ(ok("tolva_a2a_sync"),
            json::parse(R"({"received":0,"sent":0,"ingested":0,"cursor":7,"session_tag":"tag-1"})"));
  // Acknowledgements are posted to the same path, so sends are told apart by the method name in
  // the body.
  size_t sends = 0;
  for (const auto& r : hub_.requests()) sends += r.body.find("tasks/send") != std::string::npos;
  EXPECT_EQ(sends, 1u);
}

// The quit ends a sync the page asked for at the hub exchange under way, as it ends the background
// one: a slow hub would otherwise hold the program's end, with the memory unsealed and a restart
// refused, for every acknowledgement still to come.
TEST_F(LinkCommandsTest, TheQuitEndsASyncAtTheHubExchangeUnderWay) {
  const fs::path vela = seeded_.persona();
  const std::string config =
      R"({"enabled":true,"hub_url":")" + hub_.url() + R"(","handle":"vela-h","session_tag":"tag-1"})";
  ASSERT_TRUE(create_private_dir(box(vela)));
  ASSERT_TRUE(write_file_atomic(box(vela) / "config.json", config));
  std::string events;
  // Ten events at three seconds per acknowledgement make about 30 seconds of work, well past the
  // 10-second bound checked at the end.
  for (int seq = 1; seq <= 10; ++seq) {
    events += "event: task\nid: " + std::to_string(seq) +
              "\ndata: {\"from\":\"peer\",\"to\":\"Вела\",\"text\":\"привет\"}\n\n";
  }
  hub_.reply("GET", "/a2a/stream", Reply::sse({events}));
  hub_.handle("POST", "/a2a/rpc", [](const tolva::testing::RecordedRequest&) {
    std::this_thread::sleep_for(std::chrono::seconds(3));  // each answer well within the request limit
    return Reply::json(200, R"({"result":{}})");
  });
  ok("tolva_init");
  // Sent without waiting for the answer, because the quit has to arrive while the sync is still
  // running. The text id cannot clash with the numbered calls.
  driver_.send({{"id", "sync"}, {"cmd", "tolva_a2a_sync"}, {"args", json::object()}});
  // The first request is the stream pull and the second is an acknowledgement now held in the
  // handler's sleep, so the quit lands in the middle of an exchange with nine more to come.
  ASSERT_TRUE(hub_.wait_for_requests(2, std::chrono::seconds(10))) << "the pull and the first acknowledgement";
  const auto quit = std::chrono::steady_clock::now();
  EXPECT_EQ(driver_.finish_with_code(), 0);
  // Finishing the exchange under way costs about 3 seconds at most, while working through the
  // remaining nine would take at least 27, so the bound separates the two with room for a slow
  // machine.
  EXPECT_LT(std::chrono::steady_clock::now() - quit, std::chrono::seconds(10))
      << "the sync ended at the quit, not after every acknowledgement";
}

}  // namespace
}  // namespace tolva::shell
