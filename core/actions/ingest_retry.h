// One memory record handed to the memory engine while other writers may hold its database: a busy
// answer ("database is locked", "SQLITE_BUSY") is retried up to 7 times with growing waits whose
// start is spread by process id, so colliding processes do not retry in step. The call blocks its
// thread while it waits and holds no lock of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "vemo_api/memory_engine.h"

namespace tolva::vemora {
class Engine;
}

namespace tolva::actions {

// What delivery needs of the memory engine: its batch ingest. EngineIngest forwards to a real
// engine; tests put a stub in its place.
class MemoryIngest {
 public:
  virtual ~MemoryIngest() = default;
  virtual Result<size_t> ingest_batch(std::string_view source_kind, const std::vector<vemora::RawTurn>& turns) = 0;
};

class EngineIngest final : public MemoryIngest {
 public:
  explicit EngineIngest(vemora::Engine& engine) : engine_(engine) {}
  Result<size_t> ingest_batch(std::string_view source_kind, const std::vector<vemora::RawTurn>& turns) override;

 private:
  vemora::Engine& engine_;
};

// The process id that spreads the first wait, and how a wait is spent.
struct RetryPacing {
  uint32_t pid = 0;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// This process's id and a real sleep.
RetryPacing default_retry_pacing();

inline constexpr int kBusyRetries = 7;

// 35 ms plus the process id modulo 19.
std::chrono::milliseconds first_busy_delay(uint32_t pid);

// Whether an ingest error text means the database was busy.
bool is_busy_error(std::string_view error);

// ingest_batch(memory, "session", {turn}); the engine's count, or its error text.
Result<size_t> ingest_with_busy_retry(MemoryIngest& memory, vemora::RawTurn turn,
                                      const RetryPacing& pacing = default_retry_pacing());
Result<size_t> ingest_with_busy_retry(vemora::Engine& engine, vemora::RawTurn turn);

}  // namespace tolva::actions
