// The command dispatcher under load: how long a synchronous command takes to answer while 32
// slow task commands (the command driver's tolva_test_block) hold the pool's workers or wait in
// its queue. The main commands never wait for the tasks, so the time stays that of the command
// itself.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

#include "app/core_commands.h"
#include "app/shell_state.h"
#include "command_driver/test_commands.h"
#include "platform/headless_window.h"

namespace {

using namespace tolva;

constexpr int kBlocked = 32;
constexpr size_t kWorkers = 16;  // the command driver's pool

jsonio::Node parse(const char* text) { return jsonio::parse(text).value(); }

void run_under_blocked_tasks(benchmark::State& bench, const char* command, const char* args, bool expect_ok) {
  shell::ShellState state = shell::make_shell_state(shell::ShellStateInit{});
  shell::HeadlessWindow window;
  auto gates = std::make_shared<testing::TestGates>();
  shell::CommandTable table = shell::shell_command_table();
  testing::bind_test_commands(table, gates);
  ThreadPool pool(kWorkers);
  shell::Dispatcher dispatcher(table, shell::CommandContext{&state, &window, &pool});

  auto slow_answers = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < kBlocked; ++i) {
    dispatcher.dispatch("tolva_test_block", parse(R"({"gate":"bench"})"),
                        [slow_answers](const shell::Answer&) { ++*slow_answers; });
  }
  while (gates->waiting("bench") < kWorkers) std::this_thread::yield();

  const jsonio::Node node = parse(args);
  for (auto _ : bench) {
    bool ok = false;
    dispatcher.dispatch(command, node, [&ok](const shell::Answer& answer) { ok = answer.ok; });
    if (ok != expect_ok) {
      bench.SkipWithError("unexpected answer");
      break;
    }
  }
  if (slow_answers->load() != 0) bench.SkipWithError("a blocked task answered before its gate opened");
  bench.counters["blocked_tasks"] = kBlocked;
  gates->release("bench");
  pool.shutdown();
  if (slow_answers->load() != kBlocked) bench.SkipWithError("not every blocked task answered");
}

void BM_SetBriefWhileTasksBlocked(benchmark::State& bench) {
  run_under_blocked_tasks(bench, "tolva_set_brief", R"({"on":true,"tts":false})", true);
}
BENCHMARK(BM_SetBriefWhileTasksBlocked)->Unit(benchmark::kMicrosecond);

void BM_PermissionReplyWhileTasksBlocked(benchmark::State& bench) {
  run_under_blocked_tasks(bench, "tolva_permission_reply", R"({"id":"perm-none","allow":true})", false);
}
BENCHMARK(BM_PermissionReplyWhileTasksBlocked)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
