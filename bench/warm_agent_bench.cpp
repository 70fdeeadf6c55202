// One Codex turn three ways against the same small python agent: through the warm daemon (the
// process and its thread stay up, a turn is one written line and the answer), through the
// app-server adapter (a new process and the whole handshake each turn) and through the one-shot
// CLI provider (a new process each turn). The agent answers at once, so the times are the cost
// of the way itself: process start-up, the interpreter's start and the protocol.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "agents/cli_providers.h"
#include "agents/codex_app_server.h"
#include "agents/warm_daemon.h"
#include "providers/warm_pool.h"

namespace {

namespace fs = std::filesystem;
using namespace tolva;

constexpr const char* kAgent = R"PY(#!/usr/bin/env python3
import json, sys
def out(v):
    sys.stdout.write(json.dumps(v) + "\n")
    sys.stdout.flush()
if sys.argv[1:2] != ["app-server"]:
    sys.stdin.read()
    out({"type": "item.completed", "item": {"type": "agent_message", "text": "ok"}})
    sys.exit(0)
for line in sys.stdin:
    m = json.loads(line)
    method = m.get("method")
    if method == "initialize":
        out({"id": m["id"], "jsonrpc": "2.0", "result": {}})
    elif method == "thread/start":
        out({"id": m["id"], "jsonrpc": "2.0", "result": {"thread": {"id": "t"}}})
    elif method == "turn/start":
        out({"jsonrpc": "2.0", "method": "item/agentMessage/delta", "params": {"delta": "ok"}})
        out({"jsonrpc": "2.0", "method": "turn/completed", "params": {}})
)PY";

struct Setup {
  fs::path dir;
  fs::path persona;
  Setup() {
    ::setenv("TOLVA_RTK", "0", 1);
    std::string tmpl = (fs::temp_directory_path() / "warm-agent-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    persona = dir / "personas" / "ann";
    fs::create_directories(persona);
    std::ofstream(dir / "codex") << kAgent;
    ::chmod((dir / "codex").c_str(), 0755);
  }
  ~Setup() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  agents::ProgramLocator locate() const {
    fs::path d = dir;
    return [d](std::string_view name) { return find_binary(name, BinarySearch{{d}}); };
  }
};

const Setup& setup() {
  static Setup s;
  return s;
}

void run(benchmark::State& state, const providers::ModelProvider& provider) {
  for (auto _ : state) {
    auto answer = provider.complete("", "вопрос");
    if (!answer) {
      state.SkipWithError(answer.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(answer);
  }
}

void BM_WarmDaemonTurn(benchmark::State& state) {
  auto pool = std::make_shared<providers::WarmProviderPool>();
  agents::WarmOptions options;
  options.locate = setup().locate();
  agents::WarmModelProvider provider(setup().dir, setup().persona, "codex", std::nullopt, pool,
                                     agents::WarmKind::Codex, options);
  (void)provider.complete("", "прогрев");  // the first turn starts the daemon
  run(state, provider);
  pool->shutdown_all();
}

void BM_AppServerTurn(benchmark::State& state) {
  agents::CodexAppServerAdapter provider(setup().dir / "codex", std::nullopt, setup().persona);
  run(state, provider);
}

void BM_OneShotCliTurn(benchmark::State& state) {
  agents::CliOptions options;
  options.locate = setup().locate();
  agents::CodexCliProvider provider(std::nullopt, options);
  run(state, provider);
}

BENCHMARK(BM_WarmDaemonTurn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppServerTurn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneShotCliTurn)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
