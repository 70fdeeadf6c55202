// A window turn that streams thousands of small pieces: the turn driver runs whole turns on a
// seeded persona against a loopback model server that writes each piece as its own server-sent
// event and notes when it wrote it; the emitter notes when each "delta" event arrives. Two runs:
// free-running, where the server writes as fast as the turn takes the pieces (the "delta" events
// per second of the stream), and lock-step, where the server writes a piece only once the event
// of the one before has arrived (the time from the server's write of a piece, through the HTTP
// client, the provider, the session and the callbacks, to its event, without a queue in front of
// it). The iteration time is that of the stream, from the first write to the last event.
#include <benchmark/benchmark.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shell_state.h"
#include "app/turn_driver.h"
#include "command_driver/seed_root.h"
#include "session/engine_env.h"
#include "session/session.h"
#include "support/temp_workspace.h"

namespace {

using namespace tolva;
using Clock = std::chrono::steady_clock;
using nlohmann::ordered_json;

// Piece i carries the text "<i> ", so its event names the piece it came from.
std::string sse_piece(size_t i) {
  const nlohmann::json chunk = {{"choices", {{{"delta", {{"content", std::to_string(i) + " "}}}}}}};
  return "data: " + chunk.dump() + "\n\n";
}

// How many "delta" events of the current stream have arrived; the lock-step server waits on it.
struct Pacer {
  std::mutex mutex;
  std::condition_variable arrived;
  size_t seen = 0;

  void note_arrival() {
    {
      std::lock_guard lock(mutex);
      ++seen;
    }
    arrived.notify_all();
  }
  // False when the event of piece `count - 1` has not come within a second.
  bool wait_for(size_t count) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, std::chrono::seconds(1), [&] { return seen >= count; });
  }
  void reset() {
    std::lock_guard lock(mutex);
    seen = 0;
  }
};

// The loopback model: every completion request streams `pieces` events, each written on its own
// and stamped just before the write; with a pacer, each only after the event of the one before.
class StreamingModel {
 public:
  StreamingModel(size_t pieces, Pacer* pacer) : pieces_(pieces), pacer_(pacer), written_(pieces) {
    server_.Post("/v1/chat/completions", [this](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink& sink) {
        for (size_t i = 0; i < pieces_; ++i) {
          if (pacer_ && !pacer_->wait_for(i)) return false;
          const std::string piece = sse_piece(i);
          written_[i] = Clock::now();
          if (!sink.write(piece.data(), piece.size())) return false;
        }
        {
          std::lock_guard lock(mutex_);
          ++streams_;
        }
        streamed_.notify_all();
        const std::string done = "data: [DONE]\n\n";
        sink.write(done.data(), done.size());
        sink.done();
        return true;
      });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~StreamingModel() {
    server_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The write times of the `stream`-th stream (counting from 1), once it has been written whole.
  const std::vector<Clock::time_point>& written(size_t stream) {
    std::unique_lock lock(mutex_);
    streamed_.wait(lock, [&] { return streams_ >= stream; });
    return written_;
  }

 private:
  size_t pieces_;
  Pacer* pacer_;
  std::vector<Clock::time_point> written_;
  std::mutex mutex_;
  std::condition_variable streamed_;
  size_t streams_ = 0;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// When each piece's "delta" event reached the emitter.
struct Arrivals {
  std::mutex mutex;
  std::vector<Clock::time_point> at;
  size_t count = 0;
};

void stream_turns(benchmark::State& bench, bool lockstep) {
  const size_t pieces = static_cast<size_t>(bench.range(0));
  Pacer pacer;
  StreamingModel model(pieces, lockstep ? &pacer : nullptr);
  const std::string url = model.url();
  testing::ScopedEnv keystore("TOLVA_KEYSTORE", "test-file");
  testing::ScopedEnv key("OPENAI_API_KEY", "sk-bench-window-turn");
  testing::ScopedEnv base("TOLVA_OPENAI_BASE_URL", url.c_str());
  testing::TempWorkspace root;
  auto persona = testing::seed_standalone_root(root.root(), "vela");
  if (!persona) {
    bench.SkipWithError(persona.error().c_str());
    return;
  }
  shell::ShellState state = shell::make_shell_state(shell::ShellStateInit{*persona});
  auto opened = session::Session::open(*persona);
  if (!opened) {
    bench.SkipWithError(opened.error().c_str());
    return;
  }
  state.session->session = std::make_unique<session::Session>(std::move(*opened));

  std::vector<double> latencies_us;
  latencies_us.reserve(pieces * 8);
  size_t events = 0;
  size_t turns = 0;
  double stream_seconds = 0;
  for (auto _ : bench) {
    auto arrivals = std::make_shared<Arrivals>();
    arrivals->at.resize(pieces);
    auto done = std::make_shared<std::atomic<bool>>(false);
    pacer.reset();
    auto emit = std::make_shared<const std::function<void(const ordered_json&)>>(
        [arrivals, done, &pacer](const ordered_json& event) {
          const Clock::time_point now = Clock::now();
          const std::string& kind = event["t"].get_ref<const std::string&>();
          if (kind == "done") done->store(true);
          if (kind != "delta") return;
          const size_t i = std::stoul(event["text"].get_ref<const std::string&>());
          std::lock_guard lock(arrivals->mutex);
          if (i < arrivals->at.size()) arrivals->at[i] = now;
          ++arrivals->count;
          pacer.note_arrival();
        });
    state.turn_in_flight->store(true);
    shell::run_window_turn(shell::WindowTurn{*persona, "Перечисли числа.", emit, state});
    if (!done->load() || arrivals->count != pieces) {
      bench.SkipWithError("the turn did not stream every piece to its end");
      break;
    }
    const auto& written = model.written(++turns);
    const double seconds = std::chrono::duration<double>(arrivals->at.back() - written.front()).count();
    bench.SetIterationTime(seconds);
    stream_seconds += seconds;
    events += pieces;
    for (size_t i = 0; i < pieces; ++i) {
      latencies_us.push_back(std::chrono::duration<double, std::micro>(arrivals->at[i] - written[i]).count());
    }
  }
  state.session->session.reset();
  if (latencies_us.empty()) return;
  std::sort(latencies_us.begin(), latencies_us.end());
  auto at = [&latencies_us](double share) {
    return latencies_us[std::min(latencies_us.size() - 1, static_cast<size_t>(share * latencies_us.size()))];
  };
  bench.counters["events_per_s"] = benchmark::Counter(static_cast<double>(events) / stream_seconds);
  bench.counters["piece_to_event_p50_us"] = at(0.50);
  bench.counters["piece_to_event_p99_us"] = at(0.99);
  bench.counters["piece_to_event_max_us"] = latencies_us.back();
}
void BM_WindowTurnDeltasFreeRunning(benchmark::State& bench) { stream_turns(bench, false); }
void BM_WindowTurnDeltasLockStep(benchmark::State& bench) { stream_turns(bench, true); }
// Few iterations: every turn also commits its long answer to memory and the history grows.
BENCHMARK(BM_WindowTurnDeltasFreeRunning)->Arg(1000)->Arg(5000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowTurnDeltasLockStep)->Arg(1000)->Arg(5000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  session::apply_engine_env_defaults();  // before any thread starts
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
