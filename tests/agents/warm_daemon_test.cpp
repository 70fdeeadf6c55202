// Warm agents against python daemons that keep a dialogue across turns: one process and one
// thread for many turns, the handshake lines byte for byte, what happens when a daemon breaks
// before, during or after the answer, the cold provider behind it, the idle limit, and the pool
// stopping a daemon whose turn is stuck. Every case ends with the process table checked.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "agent_turn.h"
#include "agents/child_end.h"
#include "agents/warm_daemon.h"
#include "fake_agent.h"
#include "rpc_fake.h"
#include "support/temp_workspace.h"

namespace tolva::agents {
namespace {

using nlohmann::json;
using providers::WarmProviderPool;
using testing::codex_handshake;
using testing::expect_all_gone;
using testing::note;
using testing::RpcFakes;
using testing::run_turn;
using testing::send;
using tolva::testing::ScopedEnv;
using tolva::testing::TempWorkspace;

// Errors the provider returns as the turn's result: the first once the turn had shown text or
// begun an action, so that the request is not repeated; the second when a turn completes with no
// text.
constexpr const char* kBrokeMidAnswer = "прогретый демон оборвался во время ответа";
constexpr const char* kEmptyAnswer = "прогретый демон вернул пустой ответ";

json codex_delta(const std::string& text) { return note("item/agentMessage/delta", {{"delta", text}}); }
json claude_delta(const std::string& text) {
  return send({{"type", "stream_event"}, {"event", {{"type", "content_block_delta"}, {"delta", {{"text", text}}}}}});
}
json claude_result(const std::string& text) { return send({{"type", "result"}, {"result", text}}); }

std::vector<json> then(std::vector<json> head, std::vector<json> tail) {
  for (json& t : tail) head.push_back(std::move(t));
  return head;
}
// A Codex daemon that answers every turn with "ответ {n}".
std::vector<json> codex_answering() {
  // The turn's number is filled in by the daemon process and starts again at 1 in a new one, so an
  // answer shows whether the process was kept or replaced.
  return then(codex_handshake(), {{{"loop", {{{"recv", "turn/start"}}, codex_delta("ответ $turn"),
                                             note("turn/completed")}}}});
}
std::vector<json> claude_answering() {
  // Claude repeats the whole text in the result line after the delta; the two must not add up to a
  // doubled answer.
  return {{{"loop", {{{"recv", "user"}}, claude_delta("ответ $turn"), claude_result("ответ $turn")}}}};
}

// Each entry of `runs` scripts one start of the warm process; a single script also serves the
// restart, which the cases expecting two warm runs from one script rely on. `cold_unless` names an
// argument of the warm command line, so the same fake can play the cold agent when it is absent,
// with an answer no daemon script gives.
json codex_scenario(std::vector<std::vector<json>> runs) {
  return {{"runs", runs},
          {"cold_unless", "app-server"},
          {"cold", {{"lines", {R"({"type":"thread.started","model":"cold-m"})",
                                R"({"type":"item.completed","item":{"type":"agent_message","text":"холодный"}})"}}}}};
}
json claude_scenario(std::vector<std::vector<json>> runs) {
  return {{"runs", runs},
          {"cold_unless", "--input-format"},
          {"cold", {{"lines", {R"({"type":"result","result":"холодный"})"}}}}};
}

struct Bench {
  RpcFakes fakes;
  TempWorkspace ws;
  std::shared_ptr<WarmProviderPool> pool = std::make_shared<WarmProviderPool>();
  ScopedEnv no_rtk{"TOLVA_RTK", "0"};
  ScopedEnv no_keystore{"TOLVA_KEYSTORE", nullptr};

  fs::path persona() const {
    fs::path p = ws.path("personas/ann");
    fs::create_directories(p);
    return p;
  }
  // The default idle limit of 600,000 ms is far longer than a case should take, so it plays no
  // part unless a case passes a shorter one.
  WarmOptions options(Millis idle = Millis(10 * 60 * 1000)) const {
    WarmOptions o;
    fs::path dir = fakes.dir();
    // Captures a copy of the folder instead of a reference to the Bench, since the options are
    // handed on to providers. The search is given the fakes' folder, so the agents found are the
    // scripted ones.
    o.locate = [dir](std::string_view name) { return find_binary(name, BinarySearch{{dir}}); };
    o.limits.idle = idle;
    return o;
  }
  std::unique_ptr<WarmModelProvider> provider(WarmKind kind, std::string engine,
                                              std::optional<std::string> model = std::nullopt,
                                              Millis idle = Millis(10 * 60 * 1000)) const {
    return std::make_unique<WarmModelProvider>(ws.root(), persona(), std::move(engine), std::move(model),
                                               pool, kind, options(idle));
  }
  size_t runs(const std::string& name, const std::string& mode) const {
    size_t n = 0;
    for (const json& r : fakes.runs(name)) n += r["mode"] == mode;
    return n;
  }
  // Warm daemons stay alive between turns, so the pool has to be shut down before the process
  // table can be expected empty.
  void finish(const std::string& name) {
    pool->shutdown_all();
    EXPECT_TRUE(pool->keys().empty());
    expect_all_gone(fakes, name);
  }
};

TEST(WarmDaemon, CodexTurnsShareOneProcessAndOneThread) {
  Bench b;
  // The server asks for approval in the middle of each turn and waits for one line back before
  // answering, so a client that left the request without a reply would hang the turn.
  std::vector<json> run = then(codex_handshake({{"thread", {{"id", "th-1"}, {"model", "gpt-w"}}}}),
                               {{{"loop", {{{"recv", "turn/start"}},
                                           send({{"id", "a$turn"}, {"jsonrpc", "2.0"},
                                                 {"method", "item/commandExecution/requestApproval"}, {"params", json::object()}}),
                                           {{"recv_any", 1}},
                                           codex_delta("ответ $turn"), note("turn/completed")}}}});
  b.fakes.add("codex", codex_scenario({run}));
  // The blanks around m1 must be trimmed: the thread/start line expected below carries "m1".
  auto first = b.provider(WarmKind::Codex, "codex:m1", " m1 ");
  auto same_key = b.provider(WarmKind::Codex, "codex:m1", " m1 ");
  std::vector<std::string> answers;
  // Two turns through one provider and a third through another with the same key: the running
  // number reaches 3 only if they all land on one process.
  for (const auto* p : {first.get(), first.get(), same_key.get()}) {
    auto turn = run_turn(*p, "", "вопрос");
    ASSERT_TRUE(turn.result.has_value()) << turn.result.error();
    answers.push_back(*turn.result);
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"ответ 1", "ответ 2", "ответ 3"}));
  EXPECT_EQ(first->observed_model(), "gpt-w");
  EXPECT_EQ(same_key->observed_model(), "gpt-w");  // handed over from the daemon's own slot

  auto runs = b.fakes.runs("codex");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["argv"], json({"app-server"}));
  EXPECT_EQ(runs[0]["cwd"], b.persona().string());
  const std::string cwd = json(b.persona().string()).dump();
  // Request ids run through the whole connection: initialize takes 1 and thread/start 2, so the
  // three turns are 3, 4 and 5. The initialized notification carries no id and uses none up.
  auto turn_start = [](int id) {
    return R"({"id":)" + std::to_string(id) +
           R"(,"jsonrpc":"2.0","method":"turn/start","params":{"input":[{"text":"вопрос","type":"text"}],"threadId":"th-1"}})" "\n";
  };
  // The reply carries the server's own id, a1 for turn 1, which is separate from the client's
  // numbers.
  auto declined = [](int turn) {
    return R"({"id":"a)" + std::to_string(turn) + R"(","jsonrpc":"2.0","result":{"decision":"decline"}})" "\n";
  };
  EXPECT_EQ(b.fakes.received("codex"),
            (std::vector<std::string>{
                R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"clientInfo":{"name":"tolva-desk","version":"0.1.0"}}})" "\n",
                R"({"jsonrpc":"2.0","method":"initialized"})" "\n",
                R"({"id":2,"jsonrpc":"2.0","method":"thread/start","params":{"cwd":)" + cwd + R"(,"model":"m1"}})" "\n",
                turn_start(3), declined(1), turn_start(4), declined(2), turn_start(5), declined(3)}));

  // Another engine name for the same folder is another daemon.
  auto other = b.provider(WarmKind::Codex, "codex");
  auto turn = run_turn(*other);
  ASSERT_TRUE(turn.result.has_value()) << turn.result.error();
  EXPECT_EQ(*turn.result, "ответ 1");
  EXPECT_EQ(b.runs("codex", "rpc"), 2u);
  auto keys = b.pool->keys();
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{b.persona().string() + "::codex", b.persona().string() + "::codex:m1"}));
  // Lines are picked by the second process's pid, as the fake's record holds those of both
  // daemons. The third line is thread/start, here with no model because the provider was given
  // none.
  auto second = b.fakes.received_json("codex", b.fakes.runs("codex")[1]["pid"].get<pid_t>());
  ASSERT_GE(second.size(), 3u);
  EXPECT_EQ(second[2]["params"], json({{"cwd", b.persona().string()}}));
  b.finish("codex");
}

TEST(WarmDaemon, ClaudeTurnsShareOneProcess) {
  Bench b;
  b.fakes.add("claude", claude_scenario({then({send({{"type", "system"}, {"model", "claude-w"}})}, claude_answering())}));
  auto provider = b.provider(WarmKind::Claude, "claude:opus", " opus ");
  std::vector<std::string> answers;
  for (int i = 0; i < 2; ++i) {
    auto turn = run_turn(*provider, "правила", "вопрос");
    ASSERT_TRUE(turn.result.has_value()) << turn.result.error();
    answers.push_back(*turn.result);
    // One piece per turn: the result line's copy of the text is not passed on a second time.
    EXPECT_EQ(turn.pieces, std::vector<std::string>{*turn.result});
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"ответ 1", "ответ 2"}));
  EXPECT_EQ(provider->observed_model(), "claude-w");
  auto runs = b.fakes.runs("claude");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["argv"], json({"-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages",
                                   "--model", "opus", "--input-format", "stream-json"}));
  EXPECT_EQ(runs[0]["cwd"], b.persona().string());
  // Inside the raw literal \n is the two-character JSON escape; the newline that ends the line is
  // the ordinary literal after it. The rules travel inside the user message and are sent again
  // with each turn, though the process is the same.
  const std::string line =
      R"({"message":{"content":[{"text":"<system>\nправила\n</system>\n\nвопрос","type":"text"}],"role":"user"},"type":"user"})" "\n";
  EXPECT_EQ(b.fakes.received("claude"), (std::vector<std::string>{line, line}));
  b.finish("claude");
}

TEST(WarmDaemon, StartsTheDaemonWithTheAgentsEnvironment) {
  Bench b;
  testing::AgentHome home;
  b.fakes.add("claude", claude_scenario({claude_answering()}));
  auto provider = b.provider(WarmKind::Claude, "claude:sonnet", "sonnet");
  auto turn = run_turn(*provider, "", "вопрос");
  ASSERT_TRUE(turn.result.has_value()) << turn.result.error();
  auto runs = b.fakes.runs("claude");
  ASSERT_EQ(runs.size(), 1u);
  testing::expect_claude_environment(runs[0]["env"], home);
  b.finish("claude");
}

TEST(WarmDaemon, TurnsOfOneKeyFromTwoThreadsTakeTheirTurn) {
  Bench b;
  b.fakes.add("claude", claude_scenario({claude_answering()}));
  auto provider = b.provider(WarmKind::Claude, "claude");
  // Both start as failures with an empty text, so a thread that stored nothing would show up in
  // the comparison. The vector has its full size beforehand and each thread writes its own
  // element; leaving the inner scope joins both before the results are read.
  std::vector<Result<std::string>> results(2, fail(""));
  {
    std::jthread one([&] { results[0] = provider->complete("", "вопрос"); });
    std::jthread two([&] { results[1] = provider->complete("", "вопрос"); });
  }
  std::vector<std::string> answers;
  for (const auto& r : results) answers.push_back(r ? *r : r.error());
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (std::vector<std::string>{"ответ 1", "ответ 2"}));
  EXPECT_EQ(b.runs("claude", "rpc"), 1u);
  b.finish("claude");
}

// The outcome depends on how far things got. A failed handshake goes straight to the cold provider
// (1 warm run, 1 cold). A turn that breaks before a delta or tool call is tried once more on a new
// process, and after a second break goes cold (2 and 1). Once a delta or a tool call has been
// seen, nothing is run again (1 and 0), since a repeat could double the text or the command's
// effect.
TEST(WarmDaemon, ABrokenDaemonIsRespawnedOnceUnlessTheTurnHadBegun) {
  struct Case {
    const char* title;
    WarmKind kind;
    json scenario;
    std::vector<std::string> results;  // one per turn, in order
    size_t warm_runs;
    size_t cold_runs;
    const char* warm_env = nullptr;  // TOLVA_WARM_DAEMON
    Millis idle{10 * 60 * 1000};
    const char* thread_id = nullptr;  // of the last turn/start, when checked
  };
  // Exit code 0 counts as a break just the same: the turn was read and never completed.
  const std::vector<json> codex_turn_exits = then(codex_handshake(), {{{"recv", "turn/start"}}, {{"exit", 0}}});
  const std::vector<json> not_utf8_before_initialize_reply = [] {
    std::vector<json> steps = codex_answering();
    // Placed right after the first handshake step, so the bad line arrives before the reply to
    // initialize. The byte ff cannot occur in UTF-8.
    steps.insert(steps.begin() + 1, json{{"hex", "ff"}});
    return steps;
  }();
  // A daemon that exits on each turn is started twice before the cold agent answers, so 2 and 1;
  // where a failed first script is followed by an answering one, the restart gives "ответ 1", so 2
  // and 0. The silent daemon's row waits out its 2000 ms limit on both starts. The overlong line
  // has kAgentLineLimit + 1 bytes, the first length over the limit. A turn completed without text
  // is not a break: its daemon serves the next turn.
  const Case cases[] = {
      {"codex exits on each turn: one respawn, then the cold provider", WarmKind::Codex,
       codex_scenario({codex_turn_exits}), {"холодный"}, 2, 1},
      {"claude exits at once: one respawn, then the cold provider", WarmKind::Claude,
       claude_scenario({{{{"exit", 0}}}}), {"холодный"}, 2, 1},
      {"codex fails its turn once: the fresh daemon answers", WarmKind::Codex,
       codex_scenario({then(codex_handshake(), {{{"recv", "turn/start"}}, note("turn/failed")}), codex_answering()}),
       {"ответ 1"}, 2, 0},
      {"codex reports an error it retries itself: the same daemon answers", WarmKind::Codex,
       codex_scenario({then(codex_handshake(),
                            {{{"loop", {{{"recv", "turn/start"}},
                                        note("error", {{"error", {{"message", "обрыв"}}}, {"willRetry", true}}),
                                        codex_delta("ответ $turn"), note("turn/completed")}}}})}),
       {"ответ 1", "ответ 2"}, 1, 0},
      {"claude reports an error result: the fresh daemon answers", WarmKind::Claude,
       claude_scenario({{{{"recv", "user"}}, send({{"type", "result"}, {"is_error", true}, {"result", "x"}})},
                        claude_answering()}),
       {"ответ 1"}, 2, 0},
      {"codex dies after two deltas: no retry, no fallback", WarmKind::Codex,
       codex_scenario({then(codex_handshake(), {{{"recv", "turn/start"}}, codex_delta("на"), codex_delta("ча"), {{"exit", 0}}}),
                       codex_answering()}),
       {kBrokeMidAnswer}, 1, 0},
      {"claude dies after a delta: no retry, no fallback", WarmKind::Claude,
       claude_scenario({{{{"recv", "user"}}, claude_delta("на"), {{"exit", 3}}}, claude_answering()}),
       {kBrokeMidAnswer}, 1, 0},
      {"codex dies after starting a command: the request is not run again", WarmKind::Codex,
       codex_scenario({then(codex_handshake(), {{{"recv", "turn/start"}},
                                                note("item/started", {{"item", {{"type", "commandExecution"}, {"command", "rm x"}}}}),
                                                {{"exit", 0}}})}),
       {kBrokeMidAnswer}, 1, 0},
      {"claude dies after a tool call: the request is not run again", WarmKind::Claude,
       claude_scenario({{{{"recv", "user"}},
                         send({{"type", "assistant"}, {"message", {{"content", {{{"type", "tool_use"}, {"id", "u"}, {"name", "Bash"}, {"input", {{"command", "rm x"}}}}}}}}}),
                         {{"exit", 0}}}}),
       {kBrokeMidAnswer}, 1, 0},
      {"codex completes without an answer: the daemon is kept", WarmKind::Codex,
       codex_scenario({then(codex_handshake(), {{{"recv", "turn/start"}}, note("turn/completed"),
                                                {{"loop", {{{"recv", "turn/start"}}, codex_delta("потом"), note("turn/completed")}}}})}),
       {kEmptyAnswer, "потом"}, 1, 0},
      {"codex refuses initialize: the cold provider answers", WarmKind::Codex,
       codex_scenario({{{{"recv", "initialize"}}, send({{"id", 1}, {"jsonrpc", "2.0"}, {"error", {{"message", "нет"}}}})}}),
       {"холодный"}, 1, 1},
      {"codex thread/start without a thread id: the default thread", WarmKind::Codex,
       codex_scenario({then(codex_handshake({{"thread", json::object()}}),
                            {{{"loop", {{{"recv", "turn/start"}}, codex_delta("$turn"), note("turn/completed")}}}})}),
       {"1"}, 1, 0, nullptr, Millis(10 * 60 * 1000), "default"},
      {"a silent daemon is broken at the idle limit", WarmKind::Codex,
       codex_scenario({then(codex_handshake(), {{{"recv", "turn/start"}}, {{"sleeper", 1}}, {{"hang", 1}}})}),
       {"холодный"}, 2, 1, nullptr, Millis(2000)},
      {"claude prints a line that is not UTF-8: one respawn, then the cold provider", WarmKind::Claude,
       claude_scenario({{{{"recv", "user"}}, {{"hex", "7b22ff227d"}}, claude_result("ответ")}}), {"холодный"}, 2, 1},
      {"claude prints a line longer than the limit: one respawn, then the cold provider", WarmKind::Claude,
       claude_scenario({{{{"recv", "user"}}, {{"hex", "61"}, {"times", kAgentLineLimit + 1}}, claude_result("ответ")}}),
       {"холодный"}, 2, 1},
      {"codex answers initialize after a line that is not UTF-8: the cold provider answers", WarmKind::Codex,
       codex_scenario({not_utf8_before_initialize_reply}), {"холодный"}, 1, 1},
      {"TOLVA_WARM_DAEMON=0: only the cold provider", WarmKind::Codex, codex_scenario({codex_answering()}),
       {"холодный", "холодный"}, 0, 2, "0"},
      {"TOLVA_WARM_DAEMON=00 keeps the warm path", WarmKind::Claude, claude_scenario({claude_answering()}),
       {"ответ 1", "ответ 2"}, 1, 0, "00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Bench b;
    // Declared after the Bench and before the provider, so it holds for all the row's turns and is
    // undone before the next row.
    ScopedEnv warm("TOLVA_WARM_DAEMON", c.warm_env);
    const std::string name = c.kind == WarmKind::Codex ? "codex" : "claude";
    b.fakes.add(name, c.scenario);
    auto provider = b.provider(c.kind, name, std::nullopt, c.idle);
    std::vector<std::string> results;
    for (size_t i = 0; i < c.results.size(); ++i) {
      auto turn = run_turn(*provider);
      results.push_back(turn.result ? *turn.result : turn.result.error());
    }
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(b.runs(name, "rpc"), c.warm_runs);
    EXPECT_EQ(b.runs(name, "cold"), c.cold_runs);
    // Codex rows alone, because Claude's cold script names no model.
    if (c.cold_runs > 0 && c.kind == WarmKind::Codex) {
      EXPECT_EQ(provider->observed_model(), "cold-m");  // the cold provider shares the slot
    }
    // Only a daemon that ended its last turn with an answer (even a blank one) stays in its slot.
    const bool kept = c.warm_runs > 0 && c.cold_runs == 0 && c.results.back() != kBrokeMidAnswer;
    // slot_for makes a slot when the key has none, so this also holds where the warm path was off
    // and no daemon was ever stored. It must run before finish, which empties the pool.
    EXPECT_EQ(b.pool->slot_for(WarmProviderPool::daemon_key(b.persona(), name))->daemon != nullptr, kept);
    if (c.thread_id) {
      EXPECT_EQ(b.fakes.received_json(name).back()["params"]["threadId"], c.thread_id);
    }
    b.finish(name);
  }
}

// Waits (bounded) until the fake has read a line holding `needle`.
bool wait_for_line(const RpcFakes& fakes, const std::string& name, const std::string& needle) {
  for (int i = 0; i < 1000; ++i) {
    for (const std::string& line : fakes.received(name)) {
      if (line.find(needle) != std::string::npos) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(WarmDaemon, QuittingStopsADaemonWhoseTurnIsStuck) {
  struct Case {
    const char* title;
    bool evicted_first;  // the persona's daemons were evicted while the turn ran, then the program quit
  };
  for (const Case c : {Case{"quitting", false}, Case{"quitting after an eviction", true}}) {
    SCOPED_TRACE(c.title);
    Bench b;
    // The second script would answer a retry with "ответ 1", so a turn wrongly restarted would
    // show up as a success instead of the stop error. It also serves the fresh turn at the end.
    b.fakes.add("codex", codex_scenario({then(codex_handshake(), {{{"recv", "turn/start"}}, {{"sleeper", 1}}, {{"hang", 1}}}),
                                         codex_answering()}));
    WarmOptions options = b.options();
    options.limits.stop = b.pool->quit_token();  // as the pool's front door gives it
    // Built by hand because Bench::provider makes its own options, without the quit token.
    auto provider = std::make_unique<WarmModelProvider>(b.ws.root(), b.persona(), "codex", std::nullopt, b.pool,
                                                        WarmKind::Codex, options);
    Result<std::string> stuck = fail("");
    std::thread turn([&] { stuck = provider->complete("", "вопрос"); });
    ASSERT_TRUE(wait_for_line(b.fakes, "codex", "turn/start"));
    // Eviction takes the key out of the map, so in this case the quit has to reach the running
    // daemon without help from the map.
    if (c.evicted_first) b.pool->evict_persona(b.persona());
    b.pool->shutdown_all();
    // Returns only when the stuck turn gives up; left to itself it would wait out the ten-minute
    // idle limit. `stuck` may be read only after this.
    turn.join();
    ASSERT_FALSE(stuck.has_value());
    EXPECT_EQ(stuck.error(), "прогретый демон остановлен");
    EXPECT_TRUE(b.pool->keys().empty());
    EXPECT_EQ(b.runs("codex", "rpc"), 1u) << "no daemon is started once the program quits";
    EXPECT_EQ(b.runs("codex", "cold"), 0u);
    expect_all_gone(b.fakes, "codex");
    // The next turn gets a fresh slot and a fresh daemon.
    auto next = b.provider(WarmKind::Codex, "codex")->complete("", "вопрос");
    ASSERT_TRUE(next.has_value()) << next.error();
    EXPECT_EQ(*next, "ответ 1");
    b.finish("codex");
  }
}

// Signal 0 delivers nothing and just asks whether the process exists. An ended child that has not
// been reaped still counts as alive.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Choosing another engine, saving a key or switching persona evicts the persona's daemons; a
// turn already under way on one of them, or starting it, still gets its answer, and that daemon
// goes when the turn ends.
TEST(WarmDaemon, AnEvictionLetsTheRunningTurnFinish) {
  struct Case {
    const char* title;
    std::vector<json> first_run;
    std::string under_way;  // the line the daemon has read when the eviction comes
  };
  // Both daemons hold still until a file named go appears, which fixes the moment of the eviction.
  // In the second the handshake is written out step by step, so that the pause can come between
  // initialize and its reply.
  const std::vector<Case> cases = {
      {"answering", then(codex_handshake(), {{{"recv", "turn/start"}}, {{"await", "go"}}, codex_delta("ответ"),
                                             note("turn/completed")}),
       "turn/start"},
      {"starting", {{{"recv", "initialize"}}, {{"await", "go"}}, {{"respond", {{"userAgent", "codex/1"}}}},
                    {{"recv", "initialized"}}, {{"recv", "thread/start"}}, {{"respond", {{"thread", {{"id", "th-1"}}}}}},
                    {{"recv", "turn/start"}}, codex_delta("ответ"), note("turn/completed")},
       "initialize"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Bench b;
    b.fakes.add("codex", codex_scenario({c.first_run, codex_answering()}));
    auto provider = b.provider(WarmKind::Codex, "codex");
    Result<std::string> answer = fail("");
    std::thread turn([&] { answer = provider->complete("", "вопрос"); });
    ASSERT_TRUE(wait_for_line(b.fakes, "codex", c.under_way));
    const pid_t daemon = b.fakes.runs("codex").front()["pid"].get<pid_t>();

    b.pool->evict_persona(b.persona());  // returns at once: the turn still runs
    EXPECT_TRUE(b.pool->keys().empty());
    // Has to come before the go file is written, after which the daemon may finish and exit at any
    // moment.
    EXPECT_TRUE(alive(daemon)) << "the daemon answering the turn is left to it";
    std::ofstream(b.fakes.dir() / "go").put('\n');
    turn.join();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, "ответ");
    EXPECT_EQ(b.runs("codex", "cold"), 0u);
    // No shutdown came before this check, so the end of the turn alone must have stopped the
    // daemon.
    expect_all_gone(b.fakes, "codex");  // the evicted daemon went with its turn

    // The same provider goes on working: it gets a new slot for its key rather than the evicted
    // one, and the new process counts its turns from 1.
    auto next = provider->complete("", "вопрос");
    ASSERT_TRUE(next.has_value()) << next.error();
    EXPECT_EQ(*next, "ответ 1");
    EXPECT_EQ(b.runs("codex", "rpc"), 2u) << "the next turn starts a new daemon";
    b.finish("codex");
  }
}

}  // namespace
}  // namespace tolva::agents
