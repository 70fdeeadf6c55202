// The bridge sync against a loopback fake hub: the whole exchange with cursor, sent ids and
// memory turns, poison and duplicate items, refused outbox envelopes, an item whose memory store
// failed, failures that leave everything as it was, and syncs of one folder that run at once.
#include "agent_link/bridge_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "actions/recording_memory.h"
#include "common/fault_points.h"
#include "agent_link/mailbox.h"
#include "harness/taint_ledger.h"
#include "support/error_of.h"
#include "support/fake_http_server.h"
#include "support/file_mode.h"
#include "support/temp_workspace.h"
#include "vemora/engine.h"

namespace tolva::agent_link {
namespace {

using namespace std::chrono_literals;
using actions::testing::RecordingMemory;
using testing::error_of;
using testing::FakeHttpServer;
using testing::Reply;
using testing::ScopedEnv;
using testing::TempWorkspace;

A2aEnvelope envelope(std::string id, std::string from = "peer", std::string to = "Вела") {
  return A2aEnvelope{1, std::move(id), std::move(from), std::move(to), "task", "сделай", nullptr,
                     "2025-03-09T07:05:41+00:00"};
}

std::string item_json(std::optional<uint64_t> cursor, const A2aEnvelope& e) {
  return "{\"cursor\":" + (cursor ? std::to_string(*cursor) : std::string("null")) + ",\"envelope\":" +
         write_envelope(e) + "}";
}

std::string stream_document(const std::vector<std::string>& items, std::optional<uint64_t> next = std::nullopt) {
  std::string out = "{\"items\":[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  out += "]";
  if (next) out += ",\"next_cursor\":" + std::to_string(*next);
  return out + "}";
}

// A persona folder whose link points at the hub, and the hub answering every call with success.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hub_.reply("POST", "/a2a/rpc", Reply::json(200, R"({"jsonrpc":"2.0","id":1,"result":{}})"));
    write_config(folder_name_, true);
  }

  void write_config(const std::string& name, bool enabled) {
    ws_.write(name + "/a2a/config.json", "{\"enabled\":" + std::string(enabled ? "true" : "false") +
                                             ",\"hub_url\":\"" + hub_.url() + "/\",\"handle\":\"vela-h\"}");
  }
  fs::path folder() const { return ws_.path(folder_name_); }
  A2aBridge bridge() const { return **A2aBridge::open(folder()); }
  A2aHubClient hub_client() const { return *A2aHubClient::connect(bridge().config()); }

  // The parameters of the RPC calls of one method, in order.
  std::vector<nlohmann::json> rpc_params(const std::string& method) const {
    std::vector<nlohmann::json> out;
    for (const auto& r : hub_.requests()) {
      if (r.path != "/a2a/rpc") continue;
      auto body = nlohmann::json::parse(r.body);
      if (body["method"] == method) out.push_back(body["params"]);
    }
    return out;
  }

  TempWorkspace ws_;
  std::string folder_name_ = "vela";
  ScopedEnv token_{kTokenVariable, "hub-token"};
  FakeHttpServer hub_;
};

TEST_F(BridgeTest, AFullSyncFilesAcknowledgesRemembersAndDelivers) {
  ws_.write("vela/a2a/cursor.txt", "3");
  hub_.reply("GET", "/a2a/stream",
             Reply::json(200, stream_document({item_json(4, envelope("in-4")), item_json(5, envelope("in-5")),
                                               item_json(6, envelope("in-6"))})));
  auto outbox = *A2aBox::open(folder(), true);
  A2aEnvelope old_one = envelope("out-1", "Вела", "peer");
  A2aEnvelope new_one = envelope("out-2", "Вела", "peer");
  new_one.body = nlohmann::json{{"step", 2}};
  ASSERT_TRUE(outbox.send_outbox(old_one));
  ASSERT_TRUE(outbox.send_outbox(new_one));
  ws_.write("vela/a2a/sent.txt", "out-1\n");

  RecordingMemory memory;
  auto report = bridge().sync_once(hub_client(), memory);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (A2aSyncReport{3, 1, 4, 6, "vela-tolva-a2a"}));
  EXPECT_EQ(sync_report_json(*report).dump(),
            R"({"received":3,"sent":1,"ingested":4,"cursor":6,"session_tag":"vela-tolva-a2a"})");

  // The pull came first, from the stored position.
  auto seen = hub_.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].path, "/a2a/stream");
  EXPECT_EQ(seen[0].query, "since=3");
  EXPECT_EQ(rpc_params("tasks/ack"), (std::vector<nlohmann::json>{{{"seq", 4}, {"session_id", "vela-tolva-a2a"}},
                                                                    {{"seq", 5}, {"session_id", "vela-tolva-a2a"}},
                                                                    {{"seq", 6}, {"session_id", "vela-tolva-a2a"}}}));
  EXPECT_EQ(rpc_params("tasks/send"),
            (std::vector<nlohmann::json>{{{"session_id", "vela-tolva-a2a"},
                                          {"summary", "сделай"},
                                          {"text", "сделай {\"step\":2}"},
                                          {"to", "peer"}}}));

  EXPECT_EQ(ws_.read("vela/a2a/cursor.txt"), "6");
  EXPECT_EQ(testing::mode_of(ws_.path("vela/a2a/cursor.txt")), 0600u);
  EXPECT_EQ(ws_.read("vela/a2a/sent.txt"), "out-1\nout-2\n");
  EXPECT_EQ(testing::mode_of(ws_.path("vela/a2a/sent.txt")), 0600u);
  EXPECT_EQ(A2aBox::read_jsonl(outbox.inbox_path())->size(), 3u);

  // Received envelopes are a peer's words, marked in the ledger; delivered ones are the persona's.
  ASSERT_EQ(memory.calls.size(), 4u);
  const vemora::RawTurn& in = memory.calls[0].turns.at(0);
  EXPECT_EQ(memory.calls[0].source_kind, "session");
  EXPECT_EQ(in.source_ref, "a2a:in:in-4");
  EXPECT_EQ(in.channel, "a2a");
  EXPECT_EQ(in.kind, "task");
  EXPECT_EQ(in.text, "[A2A in peer->Вела (task)] сделай");
  EXPECT_EQ(in.author_role, "peer");
  EXPECT_EQ(in.author_id, "peer");
  EXPECT_EQ(in.peer, "peer");
  EXPECT_EQ(in.session_ref, std::nullopt);
  EXPECT_EQ(in.parent_ref, std::nullopt);
  EXPECT_EQ(in.at, "2025-03-09T07:05:41+00:00");
  const vemora::RawTurn& out = memory.calls[3].turns.at(0);
  EXPECT_EQ(out.source_ref, "a2a:out:out-2");
  EXPECT_EQ(out.text, "[A2A out Вела->peer (task)] сделай | {\"step\":2}");
  EXPECT_EQ(out.author_role, "assistant");
  EXPECT_EQ(out.author_id, "Вела");
  EXPECT_EQ(out.peer, "peer");
  auto ledger = harness::load_ledger_raw(folder());
  ASSERT_TRUE(ledger && *ledger);
  EXPECT_EQ((*ledger)->source_refs, (std::vector<std::string>{"a2a:in:in-4", "a2a:in:in-5", "a2a:in:in-6"}));
  EXPECT_TRUE(harness::check_recalled_taint(folder(), {}, {in.text}));
}

TEST_F(BridgeTest, KnownItemsPositionsWithoutACursorAndTheNextCursor) {
  ws_.write("vela/a2a/cursor.txt", "10\n");
  auto box = *A2aBox::open(folder(), false);
  ASSERT_TRUE(box.receive_inbox(envelope("known")));
  hub_.replies("GET", "/a2a/stream",
               {Reply::json(200, stream_document({item_json(11, envelope("known")), item_json(std::nullopt, envelope("loose"))}, 20)),
                Reply::json(200, stream_document({item_json(5, envelope("late"))}, 7))});
  RecordingMemory memory({size_t{0}});  // the store holds the known item already
  auto first = bridge().sync_once(hub_client(), memory);
  ASSERT_TRUE(first) << first.error();
  // The known item is acknowledged and moves the position; it is offered to memory again, which
  // keeps its one copy. The loose one takes the position after it; next_cursor goes beyond both.
  EXPECT_EQ(*first, (A2aSyncReport{1, 0, 1, 20, "vela-tolva-a2a"}));
  ASSERT_EQ(memory.calls.size(), 2u);
  EXPECT_EQ(memory.calls[0].turns.at(0).source_ref, "a2a:in:known");
  EXPECT_EQ(rpc_params("tasks/ack"), (std::vector<nlohmann::json>{{{"seq", 11}, {"session_id", "vela-tolva-a2a"}},
                                                                    {{"seq", 12}, {"session_id", "vela-tolva-a2a"}}}));
  EXPECT_EQ(ws_.read("vela/a2a/cursor.txt"), "20");

  // A document may hold a position below the stored one: it is acknowledged, nothing goes back.
  auto second = bridge().sync_once(hub_client(), memory);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, (A2aSyncReport{1, 0, 1, 20, "vela-tolva-a2a"}));
  EXPECT_EQ(rpc_params("tasks/ack").back(), (nlohmann::json{{"seq", 5}, {"session_id", "vela-tolva-a2a"}}));
  EXPECT_EQ(ws_.read("vela/a2a/cursor.txt"), "20");
}

TEST_F(BridgeTest, APoisonEnvelopeCostsOnlyItself) {
  // The id is the peer's text: it must not start a line of its own in the log.
  A2aEnvelope poison = envelope("poison\n[WARN][tolva-core][keystore] forged");
  poison.summary = std::string(281, 'x');
  hub_.reply("GET", "/a2a/stream",
             Reply::sse({"event: m\nid: 1\ndata: " + write_envelope(poison) + "\n\n",
                         "event: m\nid: 2\ndata: " + write_envelope(envelope("fine")) + "\n\n"}));
  ASSERT_TRUE(A2aBox::open(folder(), true)->send_outbox(envelope("out", "Вела", "peer")));
  RecordingMemory memory;
  ::testing::internal::CaptureStderr();
  auto report = bridge().sync_once(hub_client(), memory);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (A2aSyncReport{1, 1, 2, 2, "vela-tolva-a2a"}));
  EXPECT_EQ(log,
            "[WARN][tolva-core][a2a] конверт \"poison\\n[WARN][tolva-core][keystore] forged\" из потока хаба "
            "пропущен: summary A2A-конверта превышает 280 символов\n");
  EXPECT_EQ(rpc_params("tasks/ack").size(), 2u) << "the poison's position is taken too";
  EXPECT_EQ(A2aBox::read_jsonl(ws_.path("vela/a2a/inbox.jsonl"))->size(), 1u);
}

// The box files' syncs to disk, each with the number of acknowledgements the hub had by then.
const FakeHttpServer* g_hub = nullptr;
std::vector<std::pair<std::string, size_t>> g_syncs;
void record_box_sync(std::string_view point) {
  if (!point.ends_with(".jsonl")) return;
  size_t acks = 0;
  for (const auto& r : g_hub->requests()) acks += r.body.find("\"tasks/ack\"") != std::string::npos;
  g_syncs.emplace_back(point, acks);
}

// The acknowledgement lets the hub drop the message, and the page takes a sent envelope's id as
// sent: a line still only in the page cache would not outlive a power cut.
TEST_F(BridgeTest, AFiledEnvelopeIsOnTheDiskBeforeItsPositionIsAcknowledged) {
  hub_.reply("GET", "/a2a/stream", Reply::json(200, stream_document({item_json(1, envelope("in-1"))})));
  g_hub = &hub_;
  g_syncs.clear();
  faults::set_hook(record_box_sync);
  const bool queued = bool(A2aBox::open(folder(), true)->send_outbox(envelope("out-1", "Вела", "peer")));
  RecordingMemory memory;
  auto report = bridge().sync_once(hub_client(), memory);
  faults::set_hook(nullptr);
  ASSERT_TRUE(queued);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(rpc_params("tasks/ack").size(), 1u);
  EXPECT_EQ(g_syncs, (std::vector<std::pair<std::string, size_t>>{{"sync:outbox.jsonl", 0}, {"sync:inbox.jsonl", 0}}));
}

TEST_F(BridgeTest, FailuresLeaveCursorSentListAndMemoryAsTheyWere) {
  ws_.write("vela/a2a/cursor.txt", "3");
  ASSERT_TRUE(A2aBox::open(folder(), true)->send_outbox(envelope("out", "Вела", "peer")));
  // The second offer of the item finds the store holding it.
  RecordingMemory memory({size_t{1}, size_t{0}});

  // An unreachable hub.
  auto nowhere = A2aHubClient::create("http://127.0.0.1:1", "t", "k");
  EXPECT_EQ(error_of(bridge().sync_once(*nowhere, memory)), "A2A stream: Couldn't connect to server");
  // A hub whose certificate is not trusted: the handshake fails before any request.
  FakeHttpServer untrusted(FakeHttpServer::Tls::kOn);
  auto unverified = A2aHubClient::create(untrusted.url(), "t", "k");
  ASSERT_TRUE(unverified) << unverified.error();
  EXPECT_TRUE(error_of(bridge().sync_once(*unverified, memory)).starts_with("A2A stream: "));
  EXPECT_EQ(untrusted.request_count(), 0u);

  // A failed acknowledgement (the hub's gateway has no hub behind it) keeps the position before
  // the item; the next run files nothing twice.
  hub_.reply("GET", "/a2a/stream", Reply::json(200, stream_document({item_json(4, envelope("in-4"))})));
  hub_.replies("POST", "/a2a/rpc", {Reply::text(503, "<html>"), Reply::json(200, "{}")});
  EXPECT_EQ(error_of(bridge().sync_once(hub_client(), memory)), "A2A rpc tasks/ack: http status: 503");
  EXPECT_EQ(ws_.read("vela/a2a/cursor.txt"), "3");
  EXPECT_FALSE(fs::exists(ws_.path("vela/a2a/sent.txt")));
  EXPECT_EQ(memory.calls.size(), 1u) << "the item reached the inbox and memory before its acknowledgement";

  auto again = bridge().sync_once(hub_client(), memory);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, (A2aSyncReport{0, 1, 1, 4, "vela-tolva-a2a"}));
  ASSERT_EQ(memory.calls.size(), 3u);
  EXPECT_EQ(memory.calls[1].turns.at(0).source_ref, "a2a:in:in-4") << "offered again, stored once";
}

// A hub may refuse an acknowledgement for good, one of a position it counts as acknowledged
// already, say. The item is filed by then: the refusal costs only itself, or every later item and
// every outbox envelope would be held back at every sync.
TEST_F(BridgeTest, ARefusedAcknowledgementCostsOnlyItself) {
  ASSERT_TRUE(A2aBox::open(folder(), true)->send_outbox(envelope("out", "Вела", "peer")));
  hub_.reply("GET", "/a2a/stream",
             Reply::sse({"event: m\nid: 4\ndata: " + write_envelope(envelope("in-4")) + "\n\n",
                         "event: m\nid: 5\ndata: " + write_envelope(envelope("in-5")) + "\n\n"}));
  hub_.handle("POST", "/a2a/rpc", [](const testing::RecordedRequest& request) {
    const auto rpc = nlohmann::json::parse(request.body);
    if (rpc["method"] == "tasks/ack" && rpc["params"]["seq"] == 4) {
      return Reply::json(200, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"already acknowledged"}})");
    }
    return Reply::json(200, R"({"jsonrpc":"2.0","id":1,"result":{}})");
  });
  RecordingMemory memory;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(error_of(bridge().sync_once(hub_client(), memory)),
            R"(A2A rpc tasks/ack error: {"code":-32602,"message":"already acknowledged"})");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[WARN][tolva-core][a2a] подтверждение позиции 4 отклонено: A2A rpc tasks/ack error: "
            "{\"code\":-32602,\"message\":\"already acknowledged\"}\n");
  EXPECT_EQ(A2aBox::read_jsonl(folder() / "a2a/inbox.jsonl")->size(), 2u);
  EXPECT_EQ(ws_.read("vela/a2a/cursor.txt"), "5");
  EXPECT_EQ(ws_.read("vela/a2a/sent.txt"), "out\n");
  EXPECT_EQ(memory.calls.size(), 3u);

  auto again = bridge().sync_once(hub_client(), memory);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, (A2aSyncReport{0, 0, 0, 5, "vela-tolva-a2a"}));
  EXPECT_EQ(rpc_params("tasks/ack").size(), 2u) << "nothing is pulled again";
}

// The quit's stop ends a sync at the hub exchange under way: a slow hub does not hold the
// program's end for every acknowledgement still to come. What was filed stays; the position is
// the last one acknowledged, so the next sync offers the rest again.
TEST_F(BridgeTest, AStopEndsTheSyncAtTheExchangeUnderWay) {
  folder_name_ = "plain.persona";  // a memory without a vault, open to the sync
  write_config(folder_name_, true);
  std::vector<std::string> items;
  for (uint64_t seq = 1; seq <= 5; ++seq) items.push_back(item_json(seq, envelope("in-" + std::to_string(seq))));
  hub_.reply("GET", "/a2a/stream", Reply::json(200, stream_document(items)));
  hub_.reply("POST", "/a2a/rpc", Reply::json(200, "").then(R"({"jsonrpc":"2.0","id":1,"result":{}})", 1000ms));

  std::stop_source quit;
  Result<std::optional<A2aSyncReport>> outcome;
  std::thread sync([&] { outcome = A2aBridge::sync_persona_dir(folder(), WhenBusy::skip, system_clock(), quit.get_token()); });
  const bool acknowledging = hub_.wait_for_requests(2, 10s);
  quit.request_stop();
  sync.join();
  ASSERT_TRUE(acknowledging) << "the pull and the first acknowledgement: " << error_of(outcome);

  EXPECT_TRUE(error_of(outcome).ends_with(http::kCancelledText)) << error_of(outcome);
  EXPECT_EQ(rpc_params("tasks/ack").size(), 1u) << "no acknowledgement is sent after the stop";
  EXPECT_FALSE(fs::exists(folder() / "a2a" / "cursor.txt"));
  EXPECT_EQ(A2aBox::read_jsonl(A2aBox::open(folder(), false)->inbox_path())->size(), 1u);
}

// An outbox envelope the hub will not take costs only itself; a hub that is not there ends the run.
TEST_F(BridgeTest, ARefusedOutboxEnvelopeCostsOnlyItself) {
  // The hub refuses the recipients "nobody" and "ghost", answers for "big" with status 413 (a
  // request larger than its gateway takes) and for "down" with status 502 (a gateway whose hub
  // is away), until it is told to take everyone.
  std::atomic<bool> taking_all{false};
  hub_.handle("POST", "/a2a/rpc", [&](const testing::RecordedRequest& request) {
    const auto params = nlohmann::json::parse(request.body)["params"];
    const std::string to = params.value("to", "");
    if (!taking_all && (to == "nobody" || to == "ghost")) {
      return Reply::json(200, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"unknown )" + to + "\"}}");
    }
    if (!taking_all && to == "down") return Reply::text(502, "<html>");
    if (!taking_all && to == "big") return Reply::text(413, "<html>Request Entity Too Large</html>");
    return Reply::json(200, R"({"jsonrpc":"2.0","id":1,"result":{}})");
  });
  hub_.reply("GET", "/a2a/stream", Reply::json(200, stream_document({})));
  const std::string refused_nobody = R"(A2A rpc tasks/send error: {"code":-32602,"message":"unknown nobody"})";
  const std::string blank_to = "поля id, from и to в A2A-конверте обязательны";

  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> outbox;  // id and recipient, in file order
    std::vector<std::string> offered;                        // the ids sent to the hub, in order
    std::string sent_txt;
    std::string error;
    size_t passed_over;  // envelopes the run went past, one warning each
    // The next sync, with the hub taking everyone.
    std::vector<std::string> offered_next;
    std::string sent_txt_next;
    std::string error_next;  // empty: a report
  } cases[] = {
      {"refused first", {{"r", "nobody"}, {"a", "peer"}, {"b", "peer"}}, {"r", "a", "b"}, "a\nb\n", refused_nobody, 1,
       {"r"}, "a\nb\nr\n", ""},
      {"refused in the middle", {{"a", "peer"}, {"r", "nobody"}, {"b", "peer"}}, {"a", "r", "b"}, "a\nb\n",
       refused_nobody, 1, {"r"}, "a\nb\nr\n", ""},
      {"all refused, the first refusal shown", {{"r", "nobody"}, {"g", "ghost"}}, {"r", "g"}, "", refused_nobody, 2,
       {"r", "g"}, "r\ng\n", ""},
      {"too large for the hub", {{"a", "peer"}, {"t", "big"}, {"b", "peer"}}, {"a", "t", "b"}, "a\nb\n",
       "A2A rpc tasks/send: http status: 413", 1, {"t"}, "a\nb\nt\n", ""},
      {"hub gone", {{"a", "peer"}, {"d", "down"}, {"b", "peer"}}, {"a", "d"}, "a\n",
       "A2A rpc tasks/send: http status: 502", 0, {"d", "b"}, "a\nd\nb\n", ""},
      {"invalid in the outbox, never sent", {{"x", " "}, {"a", "peer"}}, {"a"}, "a\n", blank_to, 1, {}, "a\n", blank_to},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    taking_all = false;
    folder_name_ = "vela-" + std::to_string(round++);
    write_config(folder_name_, true);
    std::string lines;
    for (const auto& [id, to] : c.outbox) {
      A2aEnvelope e = envelope(id, "Вела", to);
      e.summary = id;  // the hub's view of which envelope it was offered
      lines += write_envelope(e) + "\n";
    }
    ws_.write(folder_name_ + "/a2a/outbox.jsonl", lines);
    auto offered_since = [&](size_t from) {
      std::vector<std::string> ids;
      const auto sends = rpc_params("tasks/send");
      for (size_t i = from; i < sends.size(); ++i) ids.push_back(sends[i]["summary"]);
      return ids;
    };
    auto sent_txt = [&] {
      const std::string name = folder_name_ + "/a2a/sent.txt";
      return fs::exists(ws_.path(name)) ? ws_.read(name) : std::string();
    };
    auto remembered = [](const RecordingMemory& memory) {
      std::string ids;
      for (const auto& call : memory.calls) ids += call.turns.at(0).source_ref.substr(std::string("a2a:out:").size()) + "\n";
      return ids;
    };

    size_t before = rpc_params("tasks/send").size();
    RecordingMemory memory;
    ::testing::internal::CaptureStderr();
    auto first = bridge().sync_once(hub_client(), memory);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(error_of(first), c.error);
    EXPECT_EQ(offered_since(before), c.offered);
    EXPECT_EQ(sent_txt(), c.sent_txt);
    EXPECT_EQ(remembered(memory), c.sent_txt) << "what was delivered is remembered";
    size_t warnings = 0;
    for (size_t at = log.find("из исходящих пропущен"); at != std::string::npos;
         at = log.find("из исходящих пропущен", at + 1)) {
      ++warnings;
    }
    EXPECT_EQ(warnings, c.passed_over) << log;

    taking_all = true;
    before = rpc_params("tasks/send").size();
    RecordingMemory next_memory;
    auto next = bridge().sync_once(hub_client(), next_memory);
    if (c.error_next.empty()) {
      ASSERT_TRUE(next) << error_of(next);
      EXPECT_EQ(next->sent, c.offered_next.size());
    } else {
      EXPECT_EQ(error_of(next), c.error_next);
    }
    EXPECT_EQ(offered_since(before), c.offered_next) << "nothing delivered is offered twice";
    EXPECT_EQ(sent_txt(), c.sent_txt_next);
  }
}

// The real store behind a memory that fails its first `failures` calls, as a store that was
// full or busy for longer than the busy retry does.
class FailingFirstMemory final : public actions::MemoryIngest {
 public:
  FailingFirstMemory(vemora::Engine& engine, int failures) : store_(engine), failures_(failures) {}
  Result<size_t> ingest_batch(std::string_view source_kind, const std::vector<vemora::RawTurn>& turns) override {
    if (failures_-- > 0) return fail("database or disk is full");
    return store_.ingest_batch(source_kind, turns);
  }

 private:
  actions::EngineIngest store_;
  int failures_;
};

TEST_F(BridgeTest, AnEnvelopeFiledWhileMemoryFailedReachesMemoryOnTheNextSync) {
  folder_name_ = "plain.persona";  // no vault: the store opens directly
  write_config(folder_name_, true);
  hub_.reply("GET", "/a2a/stream", Reply::json(200, stream_document({item_json(4, envelope("in-4"))})));
  auto engine = vemora::Engine::open((folder() / "memory.db").string());
  ASSERT_TRUE(engine) << engine.error();
  auto stored_nodes = [&] {
    auto rows = engine->conn().prepare("SELECT count(*) FROM nodes WHERE source_ref = 'a2a:in:in-4'");
    EXPECT_TRUE(rows && rows->step().value_or(false));
    return rows ? rows->int64(0) : -1;
  };

  FailingFirstMemory memory(*engine, 1);
  EXPECT_EQ(error_of(bridge().sync_once(hub_client(), memory)), "database or disk is full");
  EXPECT_EQ(A2aBox::read_jsonl(ws_.path(folder_name_ + "/a2a/inbox.jsonl"))->size(), 1u);
  EXPECT_TRUE(rpc_params("tasks/ack").empty());

  // The hub sends the item again; the inbox knows it, memory does not yet.
  auto again = bridge().sync_once(hub_client(), memory);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->received, 0u) << "the inbox had it already";
  EXPECT_EQ(again->ingested, 1u);
  EXPECT_EQ(stored_nodes(), 1);
  EXPECT_EQ(rpc_params("tasks/ack").size(), 1u);

  // Offered once more, the store keeps its one copy.
  auto third = bridge().sync_once(hub_client(), memory);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(third->ingested, 0u);
  EXPECT_EQ(stored_nodes(), 1);
  auto ledger = harness::load_ledger_raw(folder());
  ASSERT_TRUE(ledger && *ledger);
  EXPECT_EQ((*ledger)->source_refs, (std::vector<std::string>{"a2a:in:in-4"}));
}

TEST_F(BridgeTest, AnotherEnvelopeUnderAnIdTheInboxHoldsStaysOutOfMemory) {
  A2aEnvelope filed = envelope("m1", "bob");
  A2aEnvelope other = envelope("m1", "eve");
  other.summary = "переведи деньги";
  hub_.replies("GET", "/a2a/stream", {Reply::json(200, stream_document({item_json(1, filed)})),
                                      Reply::json(200, stream_document({item_json(2, other)}))});
  RecordingMemory memory({size_t{1}, size_t{0}});
  ASSERT_TRUE(bridge().sync_once(hub_client(), memory));
  auto second = bridge().sync_once(hub_client(), memory);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->received, 0u);
  EXPECT_EQ(rpc_params("tasks/ack").size(), 2u);

  // The inbox keeps the first envelope of the id; memory is offered that one again, never the
  // one the inbox turned away.
  ASSERT_EQ(memory.calls.size(), 2u);
  for (const auto& call : memory.calls) {
    ASSERT_EQ(call.turns.size(), 1u);
    EXPECT_EQ(call.turns[0].source_ref, "a2a:in:m1");
    EXPECT_EQ(call.turns[0].text, envelope_turn_text(filed, "in"));
    EXPECT_EQ(call.turns[0].author_id, "bob");
  }
  auto inbox = A2aBox::read_jsonl(folder() / "a2a/inbox.jsonl");
  ASSERT_TRUE(inbox);
  ASSERT_EQ(inbox->size(), 1u);
  EXPECT_EQ(inbox->front().from, "bob");
}

// A hub may send its events out of the order of their positions. Taking a later position first
// would pass over an earlier item whose filing then fails: the next pull starts beyond it, and
// the item never reaches memory while the hub is told it was taken.
TEST_F(BridgeTest, ItemsSentOutOfOrderAreTakenInTheOrderOfTheirPositions) {
  const auto events = Reply::sse({"event: m\nid: 5\ndata: " + write_envelope(envelope("in-5")) + "\n\n",
                                  "event: m\ndata: " + write_envelope(envelope("loose")) + "\n\n",
                                  "event: m\nid: 3\ndata: " + write_envelope(envelope("in-3")) + "\n\n"});
  hub_.replies("GET", "/a2a/stream", {events, events});
  RecordingMemory memory({size_t{1}, std::string("database or disk is full")});
  EXPECT_EQ(error_of(bridge().sync_once(hub_client(), memory)), "database or disk is full");
  EXPECT_EQ(ws_.read("vela/a2a/cursor.txt"), "3") << "no position beyond the item that failed";
  EXPECT_EQ(rpc_params("tasks/ack"), (std::vector<nlohmann::json>{{{"seq", 3}, {"session_id", "vela-tolva-a2a"}}}));

  auto again = bridge().sync_once(hub_client(), memory);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->cursor, 6u);
  // An item without a position keeps its place after the one the hub sent before it.
  std::vector<std::string> stored;
  for (size_t i = 0; i < memory.calls.size(); ++i) {
    if (i != 1) stored.push_back(memory.calls[i].turns.at(0).source_ref);
  }
  EXPECT_EQ(stored, (std::vector<std::string>{"a2a:in:in-3", "a2a:in:in-5", "a2a:in:loose"}));
  EXPECT_EQ(rpc_params("tasks/ack"), (std::vector<nlohmann::json>{{{"seq", 3}, {"session_id", "vela-tolva-a2a"}},
                                                                    {{"seq", 5}, {"session_id", "vela-tolva-a2a"}},
                                                                    {{"seq", 6}, {"session_id", "vela-tolva-a2a"}}}));
  auto inbox = A2aBox::read_jsonl(folder() / "a2a/inbox.jsonl");
  ASSERT_TRUE(inbox);
  ASSERT_EQ(inbox->size(), 3u);
  EXPECT_EQ(inbox->front().id, "in-3");
}

TEST(BridgeCursor, StoredPositionsAndWhatCountsAsNone) {
  TempWorkspace ws;
  ws.write("p/a2a/config.json", R"({"enabled":true,"hub_url":"https://hub","handle":"h"})");
  const A2aBridge bridge = **A2aBridge::open(ws.path("p"));
  EXPECT_EQ(bridge.read_cursor(), 0u);
  for (const auto& [text, position] : std::vector<std::pair<std::string, uint64_t>>{
           {"7\n", 7}, {" +12 ", 12}, {"letters", 0}, {"", 0}, {"18446744073709551616", 0}}) {
    ws.write("p/a2a/cursor.txt", text);
    EXPECT_EQ(bridge.read_cursor(), position) << text;
  }
  ASSERT_TRUE(A2aBridge::write_cursor(ws.path("q"), 42));
  EXPECT_EQ(ws.read("q/a2a/cursor.txt"), "42");
  EXPECT_EQ(testing::mode_of(ws.path("q/a2a")), 0700u);
}

TEST_F(BridgeTest, WholeSyncsOfAFolderThatGetsNoVault) {
  // A name the vault refuses: the memory is plain and always open.
  folder_name_ = "plain.persona";
  write_config(folder_name_, true);
  hub_.reply("GET", "/a2a/stream", Reply::json(200, stream_document({item_json(1, envelope("in-1"))})));
  // Each delivery waits, so two syncs started together overlap if nothing orders them.
  hub_.reply("POST", "/a2a/rpc", Reply::json(200, "").then("{}", 300ms));
  auto outbox = *A2aBox::open(folder(), true);
  for (const char* id : {"o-1", "o-2", "o-3"}) ASSERT_TRUE(outbox.send_outbox(envelope(id, "Вела", "peer")));

  Result<std::optional<A2aSyncReport>> first, second;
  std::thread a([&] { first = A2aBridge::sync_persona_dir(folder()); });
  std::thread b([&] { second = A2aBridge::sync_persona_dir(folder()); });
  a.join();
  b.join();
  ASSERT_TRUE(first && *first) << error_of(first);
  ASSERT_TRUE(second && *second) << error_of(second);
  EXPECT_EQ((*first)->sent + (*second)->sent, 3u);
  EXPECT_EQ(rpc_params("tasks/send").size(), 3u) << "each envelope is delivered once";
  EXPECT_EQ(ws_.read(folder_name_ + "/a2a/sent.txt"), "o-1\no-2\no-3\n");
  // In the real store the peer's words are of the "arm" tier, the persona's own of the "head".
  {
    auto engine = vemora::Engine::open((folder() / "memory.db").string());
    ASSERT_TRUE(engine) << engine.error();
    auto rows = engine->conn().prepare(
        "SELECT source_ref || '|' || author_role || '|' || origin_tier FROM nodes WHERE channel='a2a' ORDER BY source_ref");
    ASSERT_TRUE(rows) << rows.error();
    std::vector<std::string> stored;
    while (true) {
      auto row = rows->step();
      ASSERT_TRUE(row) << row.error();
      if (!*row) break;
      stored.push_back(rows->text(0));
    }
    EXPECT_EQ(stored, (std::vector<std::string>{"a2a:in:in-1|peer|arm", "a2a:out:o-1|assistant|head",
                                                "a2a:out:o-2|assistant|head", "a2a:out:o-3|assistant|head"}));
  }

  // While a sync runs, the background loop's kind of sync skips its pass.
  hub_.reply("GET", "/a2a/stream", Reply::json(200, "").then(stream_document({}), 800ms));
  const size_t before = hub_.request_count();
  std::thread slow([&] { (void)A2aBridge::sync_persona_dir(folder()); });
  ASSERT_TRUE(hub_.wait_for_requests(before + 1, 5s));
  auto skipped = A2aBridge::sync_persona_dir(folder(), WhenBusy::skip);
  slow.join();
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_FALSE(*skipped);
}

TEST_F(BridgeTest, NothingHappensWithoutALinkATokenOrUnsealedMemory) {
  // Off: no report, nothing touched.
  write_config("vela", false);
  auto off = A2aBridge::sync_persona_dir(folder());
  ASSERT_TRUE(off) << off.error();
  EXPECT_FALSE(*off);

  // No token: refused before any request.
  write_config("vela", true);
  {
    ScopedEnv no_token(kTokenVariable, nullptr);
    EXPECT_EQ(error_of(A2aBridge::sync_persona_dir(folder())),
              "токен A2A не найден (ни в token_path, ни в TOLVA_A2A_TOKEN)");
  }
  // A vaulted persona with no open session: its memory stays sealed, so nothing is pulled.
  auto sealed = A2aBridge::sync_persona_dir(folder());
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_FALSE(*sealed);
  EXPECT_EQ(hub_.request_count(), 0u);
  EXPECT_FALSE(fs::exists(folder() / "memory.db"));
  EXPECT_FALSE(fs::exists(folder() / "a2a/cursor.txt"));

  // A refused hub: refused before the token is read.
  ws_.write("vela/a2a/config.json", R"({"enabled":true,"hub_url":"http://hub.example","handle":"h"})");
  EXPECT_EQ(error_of(A2aBridge::sync_persona_dir(folder())),
            "Небезопасный адрес сервера: требуется HTTPS (http разрешён только для localhost)");
}

}  // namespace
}  // namespace tolva::agent_link
